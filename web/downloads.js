// Downloads: links to Blob URLs with a download name, which every browser
// can save. Nothing leaves the page.

export function downloadLink(bytes, name, label, type = 'application/octet-stream') {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], { type }));
  link.download = name;
  link.textContent = label;
  link.className = 'download';
  return link;
}

// Frees the Blob URLs of the links inside element.
export function releaseLinks(element) {
  for (const link of element.querySelectorAll('a.download')) URL.revokeObjectURL(link.href);
}
