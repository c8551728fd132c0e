#!/usr/bin/env python3
"""Serves the page on localhost only, as `make web-serve` does.

usage: serve_web.py PORT FOLDER [--isolated]

--isolated adds the two headers that make the page cross-origin isolated,
under which browsers give it shared memory and so the builder its threads:
a host that serves the page with these headers gets the faster builder.
"""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    isolated = False

    def end_headers(self):
        if self.isolated:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and argv[3] != "--isolated"):
        sys.stderr.write(__doc__)
        return 1
    port, folder = int(argv[1]), argv[2]
    Handler.isolated = len(argv) == 4
    handler = functools.partial(Handler, directory=folder)
    with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
        server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
