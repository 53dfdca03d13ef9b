"""Runs bench/start-page.js in the main window of the app's test build (WebKitGTK) under a
private X server, with the input file given (JSON: the stored copy and its keys), and prints
the page's figures as one JSON line. Used by bench/start.bench.js; needs LUMORA_BUILD_DIR."""

import json
import os
import sys

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "host", "test", "window"))
from harness import Display, Session  # noqa: E402

CHUNK = 200_000


def main():
    with open(sys.argv[1]) as f:
        data = json.load(f)
    with open(os.path.join(here, "start-page.js")) as f:
        script = f.read()
    display = Display()
    try:
        session = Session(display)
        try:
            host = session.start()
            # The copy goes over in pieces: one line of the hook's protocol each.
            text = data.pop("text")
            host.js("main", "window.__benchText = []; return true")
            for i in range(0, len(text), CHUNK):
                host.js("main", "window.__benchText.push(%s); return true" % json.dumps(text[i:i + CHUNK]))
            body = (script + "\nreturn await startInPage({ ...%s, text: window.__benchText.join('') });"
                    % json.dumps(data))
            print(json.dumps(host.js("main", body, timeout=600)))
        finally:
            session.close()
    finally:
        display.close()


if __name__ == "__main__":
    main()
