// Relay base URL, fixed when the app is built; the host build writes its own value here.
globalThis.TARVEL_RELAY = "http://127.0.0.1:8787/api/desk";
