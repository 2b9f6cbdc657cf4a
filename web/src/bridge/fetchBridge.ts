import { presentWorkflowEstimate } from "../pages/mail-workflow/workflowEstimate";
import { rewrite_works_response } from "../pages/works/appWorks";
import { type ApiCache, type Perform } from "./apiCache";
import { apiPathOf } from "./apiPath";
import { pageLanguage } from "./language";
import { retryWhileStarting } from "./retry";
import { apiOrigin, invokeCommand } from "./shell";

// Reshapes the answer of an API path for the page (or gives it back unchanged). The areas that
// need one add theirs to `responsePresenters`; they run in list order on every API answer, cached
// answers included.
export type ResponsePresenter = (path: string, response: Response) => Response | Promise<Response>;
export const responsePresenters: ResponsePresenter[] = [
  // Works of the built-in apps in the page's language.
  (path, response) => rewrite_works_response(path, response, pageLanguage()),
  // The mail workflows' matching material turned into the counts and lists the pages show.
  presentWorkflowEstimate,
];

type FetchInput = string | URL | Request;

// The options of a request object, so that every attempt can be made afresh from them.
async function requestOptions(request: Request): Promise<RequestInit> {
  const options: RequestInit = {
    method: request.method,
    headers: request.headers,
    cache: request.cache,
    credentials: request.credentials,
    redirect: request.redirect,
    signal: request.signal,
  };
  if (request.body !== null) options.body = await request.clone().arrayBuffer();
  return options;
}

// One attempt's address and options: the caller's options over the request object's, with the
// page's language unless the caller set "x-ui-lang" itself.
export function prepareAttempt(
  apiPath: string,
  base: RequestInit,
  init: RequestInit | undefined,
): [string, RequestInit] {
  const options: RequestInit = { ...base, ...init };
  const headers = new Headers(init?.headers ?? base.headers);
  if (!headers.has("x-ui-lang")) headers.set("x-ui-lang", pageLanguage());
  options.headers = headers;
  return [apiOrigin() + apiPath, options];
}

// The attempt function of a background GET for the cache: no caller options, same retries.
export function backgroundFetcher(nativeFetch: typeof fetch, cache: ApiCache) {
  return (path: string): Perform =>
    () =>
      retryWhileStarting(
        () => nativeFetch(...prepareAttempt(path, {}, undefined)),
        () => cache.signedOut(),
      );
}

// Replaces `win.fetch`: API paths go to the local API through the cache and the start-up retries;
// everything else (assets, outside addresses, full addresses of the API origin) goes to the
// browser's own fetch untouched. Returns the browser's own fetch.
export function installFetchBridge(win: Window, cache: ApiCache): typeof fetch {
  const nativeFetch = win.fetch.bind(win);
  cache.install(
    {
      get: (path) => invokeCommand("page_cache_get", { path }),
      put: (entry) => invokeCommand("page_cache_put", { entry }),
      remove: (path) => invokeCommand("page_cache_remove", { path }),
      owner: () => invokeCommand("page_cache_owner"),
    },
    backgroundFetcher(nativeFetch, cache),
  );

  win.fetch = async (given: FetchInput, init?: RequestInit): Promise<Response> => {
    const input = given instanceof URL ? given.href : given;
    const apiPath = apiPathOf(typeof input === "string" ? input : input.url);
    if (apiPath === null) return nativeFetch(given, init);

    const started = performance.now();
    const method = (init?.method ?? (typeof input === "string" ? "GET" : input.method)).toUpperCase();
    const base = typeof input === "string" ? {} : await requestOptions(input);
    const attempt: Perform = () =>
      retryWhileStarting(
        () => nativeFetch(...prepareAttempt(apiPath, base, init)),
        () => cache.signedOut(),
      );

    let response = await cache.fetch(method, apiPath, attempt);
    for (const present of responsePresenters) response = await present(apiPath, response);

    const took = response.headers.get("x-corvane-took");
    if (took) {
      const pageTook = Math.round(performance.now() - started);
      console.debug(`[耗时] ${method} ${apiPath} 页面 ${pageTook}ms 后端 ${took}ms`);
    }
    return response;
  };
  return nativeFetch;
}
