#!/usr/bin/env python3
"""Reads the version block, the icon group and the imported DLLs back out of
Windows executables and compares every field with what they must carry.

    check_windows_resources.py ICON_FILE EXE...

Exit status 0 when every executable matches, 1 otherwise.
"""
import os
import struct
import sys

import pefile

STRINGS = {
    "Comments": "",
    "CompanyName": "-",
    "FileDescription": "Converts Homeworld1 BTG files to Homeworld2 HOD files.",
    "FileVersion": "1, 0, 0, 1",
    "InternalName": "Starloom",
    "LegalCopyright": "",
    "LegalTrademarks": "",
    "OriginalFilename": "Starloom.exe",
    "PrivateBuild": "",
    "ProductName": "Starloom",
    "ProductVersion": "1, 0, 0, 1",
    "SpecialBuild": "",
}
# The companion tools differ from the converter in these strings alone.
COMPANIONS = {
    "starloom-info.exe": {
        "FileDescription": "Reports what a Homeworld background file holds.",
        "InternalName": "starloom-info",
        "OriginalFilename": "starloom-info.exe",
    },
    "starloom-render.exe": {
        "FileDescription": "Draws a Homeworld background as a panorama, a view or a cube map.",
        "InternalName": "starloom-render",
        "OriginalFilename": "starloom-render.exe",
    },
    "starloom-build.exe": {
        "FileDescription": "Builds a Homeworld background from a panorama image.",
        "InternalName": "starloom-build",
        "OriginalFilename": "starloom-build.exe",
    },
}
# DLLs that come with every Windows; anything else would have to ship beside the exe.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll", "ws2_32.dll"}
ICON_GROUP_ID = 102


def text(value):
    return value.decode("utf-8") if isinstance(value, bytes) else value


def resource_entries(pe, type_id):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == type_id:
            for name in entry.directory.entries:
                for language in name.directory.entries:
                    yield name.id, language
    return


def resource_data(pe, language):
    data = language.data.struct
    return pe.get_data(data.OffsetToData, data.Size)


def check(path, icon_image):
    problems = []
    expected = dict(STRINGS, **COMPANIONS.get(os.path.basename(path).lower(), {}))
    pe = pefile.PE(path)
    if not hasattr(pe, "VS_FIXEDFILEINFO") or not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return ["no version block or no resources at all"]

    fixed = pe.VS_FIXEDFILEINFO[0]
    for field in ("FileVersion", "ProductVersion"):
        ms, ls = getattr(fixed, field + "MS"), getattr(fixed, field + "LS")
        version = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        if version != (1, 0, 0, 1):
            problems.append("%s is %s, not 1.0.0.1" % (field, ".".join(map(str, version))))

    tables = []
    translations = []
    for info in pe.FileInfo[0]:
        key = text(info.Key)
        if key == "StringFileInfo":
            tables.extend(info.StringTable)
        elif key == "VarFileInfo":
            for var in info.Var:
                translations.append(var.entry)
    if len(tables) != 1:
        problems.append("%d string tables, not one" % len(tables))
    for table in tables:
        if text(table.LangID).lower() != "080904b0":
            problems.append("string table %s, not 080904b0" % text(table.LangID))
        strings = {text(k): text(v) for k, v in table.entries.items()}
        if strings != expected:
            for key in sorted(set(strings) | set(expected)):
                if strings.get(key) != expected.get(key):
                    problems.append("%s is %r, must be %r" % (key, strings.get(key), expected.get(key)))
    expected_translation = [{"Translation": "0x0809 0x04b0"}]
    if [{text(k): text(v) for k, v in t.items()} for t in translations] != expected_translation:
        problems.append("translation entry %r, not 0x0809 / 1200" % translations)

    groups = [(rid, lang) for rid, lang in resource_entries(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])]
    if [rid for rid, _ in groups] != [ICON_GROUP_ID]:
        problems.append("icon groups %r, not [%d]" % ([rid for rid, _ in groups], ICON_GROUP_ID))
    else:
        group = resource_data(pe, groups[0][1])
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        if (reserved, kind, count) != (0, 1, 1):
            problems.append("icon group holds %d images, not one" % count)
        width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6)
        if (width, height, colours, bits) != (32, 32, 16, 4):
            problems.append("icon image %dx%d, %d colours, %d bits" % (width, height, colours, bits))
        icons = {rid: resource_data(pe, lang) for rid, lang in resource_entries(pe, pefile.RESOURCE_TYPE["RT_ICON"])}
        if icons.get(icon_id) != icon_image:
            problems.append("icon image %d is not the image of the icon file" % icon_id)

    imported = {text(d.dll).lower() for d in pe.DIRECTORY_ENTRY_IMPORT}
    if not imported <= SYSTEM_DLLS:
        problems.append("needs DLLs beyond Windows' own: %s" % ", ".join(sorted(imported - SYSTEM_DLLS)))
    return problems


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: check_windows_resources.py ICON_FILE EXE...")
    with open(sys.argv[1], "rb") as f:
        icon = f.read()
    # The icon file's one image, after its 6-byte directory and 16-byte entry.
    size, offset = struct.unpack_from("<II", icon, 6 + 8)
    icon_image = icon[offset:offset + size]
    failed = 0
    for path in sys.argv[2:]:
        problems = check(path, icon_image)
        for p in problems:
            print("%s: %s" % (path, p))
        print("%s: version block, icon group and imports %s" % (path, "differ" if problems else "match"))
        failed += bool(problems)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
