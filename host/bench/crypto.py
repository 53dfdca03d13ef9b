"""Web Crypto cost per operation in the real app's page (WebKitGTK, the test-hook host under
Xvfb) beside the same code in node: ECDSA P-256 sign and verify, and the seal and open of a
typical envelope. Figures only; nothing passes or fails."""

import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "test", "window"))
from harness import Display, Session  # noqa: E402

GROUPS = 12  # of 25 operations each
KASA = os.path.abspath(os.path.join(HERE, "..", "..", "page", "src", "desk", "kasa.js"))

with open(os.path.join(HERE, "crypto_runs.js")) as f:
    RUNS_JS = f.read()


def in_app():
    display = Display()
    session = Session(display)
    try:
        host = session.start()
        return host.js("main", "const kasa = await import('lumora://app/src/desk/kasa.js');\n"
                       f"{RUNS_JS}\nreturn await measure(kasa, crypto.subtle, {GROUPS});",
                       timeout=600)
    finally:
        session.close()
        display.close()


def in_node():
    script = (f"import * as kasa from {json.dumps('file://' + KASA)};\n{RUNS_JS}\n"
              f"console.log(JSON.stringify(await measure(kasa, crypto.subtle, {GROUPS})));")
    done = subprocess.run(["node", "--input-type=module", "-e", script], capture_output=True,
                          text=True, timeout=600, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    app, node = in_app(), in_node()
    print(f"web crypto per operation, median of {GROUPS} groups of 25 ({app['runs']} runs);"
          f" a send to 5 traders: event {app['bytes']['event']} B,"
          f" envelope {app['bytes']['envelope']} B; page clock step {app['clockStep']:g} ms,"
          f" node {node['clockStep']:.4f} ms")
    print(f"  {'operation':<32}{'WebKitGTK':>12}{'node':>12}{'ratio':>9}")
    for (name, page_ms), (_, node_ms) in zip(app["figures"], node["figures"]):
        ratio = page_ms / node_ms if node_ms > 0 else float("inf")
        print(f"  {name:<32}{page_ms:>9.3f} ms{node_ms:>9.3f} ms{ratio:>8.1f}x")


if __name__ == "__main__":
    main()
