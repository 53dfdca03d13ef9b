// Stand-ins for the local store: `memoryStore` speaks the store's get/put (values kept as JSON
// text, as the real one keeps them); `memoryStorage` speaks the web view's Storage interface
// for testing the store built on it. Both can be told to refuse writes, as a full store does.

/**
 * @param {Record<string, any>} [initial] values by key
 */
export function memoryStore(initial = {}) {
  const data = new Map(Object.entries(initial).map(([k, v]) => [k, JSON.stringify(v)]));
  const store = {
    data,
    writes: 0,
    /** Decides per write whether the store refuses it. */
    refuse: (_key, _text) => false,
    get(key, fallback) {
      if (!data.has(key)) return fallback;
      try {
        return JSON.parse(data.get(key));
      } catch {
        return fallback;
      }
    },
    put(key, value) {
      store.writes += 1;
      const text = JSON.stringify(value);
      if (store.refuse(key, text)) return false;
      data.set(key, text);
      return true;
    },
    set(key, value) {
      store.put(key, value);
    },
    remove(key) {
      data.delete(key);
    },
    /** The stored value of a key, parsed; undefined when absent. */
    value(key) {
      return data.has(key) ? JSON.parse(data.get(key)) : undefined;
    },
  };
  return store;
}

/**
 * A Storage (getItem, setItem, removeItem) over a Map of raw texts. With `full` set, setItem
 * throws the quota error a browser throws; with `broken` set, every call throws.
 * @param {Record<string, string>} [raw] stored texts by key
 */
export function memoryStorage(raw = {}) {
  const data = new Map(Object.entries(raw));
  const quota = () => Object.assign(new Error('The quota has been exceeded.'), { name: 'QuotaExceededError' });
  const s = {
    data,
    full: false,
    broken: false,
    getItem(key) {
      if (s.broken) throw new Error('storage is not available');
      return data.has(key) ? data.get(key) : null;
    },
    setItem(key, text) {
      if (s.broken) throw new Error('storage is not available');
      if (s.full) throw quota();
      data.set(key, String(text));
    },
    removeItem(key) {
      if (s.broken) throw new Error('storage is not available');
      data.delete(key);
    },
  };
  return s;
}
