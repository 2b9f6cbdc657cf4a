// The shell's side inside the page, put in place before any of the page's own scripts run (only on
// the page's own origin). It gives the page:
//   window.__corvaneShell.invoke(name, args) -> Promise of the command's JSON result; rejected
//     with the command's error text (a plain string).
//   window.__corvaneShell.listen(name, handler) -> unlisten function; handler({event, payload}).
// The back end delivers events by calling window.__corvaneShell.dispatch(name, payload).
// It also makes two things of an ordinary web origin work on this custom one: request bodies that
// WebKit cannot hand to a custom scheme (FormData and Blob) are sent as plain bytes, and
// document.cookie, which WebKit keeps only for http and https, is kept in local storage. And it
// tells the shell when a tooltip shown for the resting pointer no longer belongs to what is there.
(() => {
  "use strict";
  if (location.protocol !== "corvane-app:" || window.__corvaneShell) return;
  const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane;

  // --- Commands and events
  const listeners = new Map();
  const shell = {
    invoke(name, args) {
      if (!bridge) return Promise.reject("命令通道不可用");
      return bridge.postMessage({ name: String(name), args: args === undefined ? {} : args }).then(
        (value) => value,
        (error) => {
          throw error && typeof error.message === "string" ? error.message : String(error);
        },
      );
    },
    listen(name, handler) {
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, new Set());
      const entry = { handler };
      listeners.get(key).add(entry);
      return () => {
        const set = listeners.get(key);
        if (set) set.delete(entry);
      };
    },
    dispatch(name, payload) {
      const set = listeners.get(String(name));
      if (!set) return;
      for (const entry of Array.from(set)) {
        try {
          entry.handler({ event: name, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
  };
  Object.defineProperty(window, "__corvaneShell", { value: Object.freeze(shell) });

  // --- Request bodies for the back end's schemes
  const nativeFetch = window.fetch.bind(window);
  const backEndProtocols = new Set(["quillnest:", "corvane-img:"]);
  const encoder = new TextEncoder();
  const escapeName = (text) =>
    String(text).replace(/\r/g, "%0D").replace(/\n/g, "%0A").replace(/"/g, "%22");

  async function multipartBytes(form) {
    const random = new Uint8Array(12);
    crypto.getRandomValues(random);
    const boundary =
      "----CorvaneFormBoundary" + Array.from(random, (b) => b.toString(16).padStart(2, "0")).join("");
    const parts = [];
    for (const [name, value] of form.entries()) {
      let head = "--" + boundary + '\r\nContent-Disposition: form-data; name="' + escapeName(name) + '"';
      if (typeof value === "string") {
        parts.push(encoder.encode(head + "\r\n\r\n" + value + "\r\n"));
      } else {
        head += '; filename="' + escapeName(value.name) + '"\r\nContent-Type: ' +
          (value.type || "application/octet-stream") + "\r\n\r\n";
        parts.push(encoder.encode(head), new Uint8Array(await value.arrayBuffer()), encoder.encode("\r\n"));
      }
    }
    parts.push(encoder.encode("--" + boundary + "--\r\n"));
    return { bytes: await new Blob(parts).arrayBuffer(), type: "multipart/form-data; boundary=" + boundary };
  }

  window.fetch = async function fetch(input, init) {
    const isRequest = input instanceof Request;
    let address;
    try {
      address = new URL(isRequest ? input.url : String(input), location.href);
    } catch (error) {
      return nativeFetch(input, init);
    }
    if (!backEndProtocols.has(address.protocol)) return nativeFetch(input, init);
    const options = Object.assign({}, init);
    let body = options.body;
    const headers = new Headers(options.headers !== undefined ? options.headers : isRequest ? input.headers : undefined);
    if (body === undefined && isRequest && input.body !== null) body = await input.clone().arrayBuffer();
    if (body instanceof FormData) {
      const form = await multipartBytes(body);
      body = form.bytes;
      headers.set("content-type", form.type);
    } else if (body instanceof Blob) {
      if (!headers.has("content-type") && body.type) headers.set("content-type", body.type);
      body = await body.arrayBuffer();
    } else if (typeof ReadableStream !== "undefined" && body instanceof ReadableStream) {
      body = await new Response(body).arrayBuffer();
    }
    if (body !== undefined) options.body = body;
    options.headers = headers;
    return isRequest ? nativeFetch(new Request(input, options)) : nativeFetch(address.href, options);
  };

  // --- document.cookie for this origin
  const jarKey = "__corvaneCookieJar";
  const sessionJar = new Map();
  const readJar = () => {
    try {
      const stored = JSON.parse(localStorage.getItem(jarKey) || "{}");
      return stored && typeof stored === "object" ? stored : {};
    } catch (error) {
      return {};
    }
  };
  const writeJar = (jar) => {
    try {
      localStorage.setItem(jarKey, JSON.stringify(jar));
    } catch (error) {
      // Storage full or switched off: the cookie lasts for this page only.
    }
  };
  const pathMatches = (cookiePath) =>
    cookiePath === "/" || location.pathname === cookiePath || location.pathname.startsWith(cookiePath.replace(/\/?$/, "/"));

  // --- Tooltips
  // The web view looks for the title under the pointer only when the pointer moves. When the page
  // itself changes what lies under a resting pointer (a dialog closes on its own, a menu goes),
  // the tooltip shown would stay over whatever is there now: the shell puts it away instead.
  const tooltips = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvaneTooltip;
  if (tooltips) {
    let pointer = null;
    let shown = "";
    let checking = false;
    const titleAt = (x, y) => {
      const element = document.elementFromPoint(x, y);
      const titled = element && element.closest ? element.closest("[title]") : null;
      return titled ? titled.getAttribute("title") || "" : "";
    };
    addEventListener("mousemove", (event) => {
      pointer = { x: event.clientX, y: event.clientY };
      const titled = event.target && event.target.closest ? event.target.closest("[title]") : null;
      shown = titled ? titled.getAttribute("title") || "" : "";
    }, { capture: true, passive: true });
    document.addEventListener("mouseleave", () => { pointer = null; shown = ""; }, true);
    new MutationObserver(() => {
      if (shown === "" || pointer === null || checking) return;
      checking = true;
      requestAnimationFrame(() => {
        checking = false;
        if (shown === "" || pointer === null) return;
        const now = titleAt(pointer.x, pointer.y);
        if (now === shown) return;
        shown = now;
        tooltips.postMessage(null);
      });
    }).observe(document, { subtree: true, childList: true, attributes: true,
      attributeFilter: ["title", "class", "style", "hidden"] });
  }

  Object.defineProperty(Document.prototype, "cookie", {
    configurable: true,
    get() {
      const now = Date.now();
      const jar = readJar();
      const pairs = [];
      for (const [name, cookie] of Object.entries(jar)) {
        if (cookie.expires > now && pathMatches(cookie.path)) pairs.push([name, cookie]);
      }
      for (const [name, cookie] of sessionJar) {
        if (!(name in jar) && pathMatches(cookie.path)) pairs.push([name, cookie]);
      }
      pairs.sort((a, b) => b[1].path.length - a[1].path.length);
      return pairs.map(([name, cookie]) => (name === "" ? cookie.value : name + "=" + cookie.value)).join("; ");
    },
    set(text) {
      const pieces = String(text).split(";");
      const pair = pieces.shift();
      const eq = pair.indexOf("=");
      const name = (eq < 0 ? "" : pair.slice(0, eq)).trim();
      const value = (eq < 0 ? pair : pair.slice(eq + 1)).trim();
      let expires = null;
      let path = "/";
      for (const piece of pieces) {
        const at = piece.indexOf("=");
        const key = (at < 0 ? piece : piece.slice(0, at)).trim().toLowerCase();
        const attr = at < 0 ? "" : piece.slice(at + 1).trim();
        if (key === "max-age" && /^-?\d+$/.test(attr)) expires = Date.now() + Number(attr) * 1000;
        else if (key === "expires" && expires === null && !Number.isNaN(Date.parse(attr))) expires = Date.parse(attr);
        else if (key === "path" && attr.startsWith("/")) path = attr;
      }
      const jar = readJar();
      delete jar[name];
      sessionJar.delete(name);
      if (expires === null) sessionJar.set(name, { value, path });
      else if (expires > Date.now()) jar[name] = { value, path, expires };
      writeJar(jar);
    },
  });
})();
