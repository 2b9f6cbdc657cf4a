import { pageLoad } from "./pageLoad";

// A back end that is still starting answers 503 with "x-corvane-starting"; such an answer is
// repeated 40 times, 250 ms apart (about ten seconds), before the caller gets it.
export const startingRetryLimit = 40;
export const startingRetryPause = 250;

// Loads the sign-in page with "next" set to where the user is, unless the sign-in page is shown.
export function goToSignIn(): void {
  if (location.pathname === "/login") return;
  pageLoad.assign(`/login?next=${encodeURIComponent(location.pathname + location.search)}`);
}

// Makes attempts until one is not a "still starting" answer, or the limit is reached. An attempt
// that fails without a response ends the loop with that failure. An answer that says nobody is
// signed in calls `signedOut` and loads the sign-in page, and is handled like any other answer.
export async function retryWhileStarting(attempt: () => Promise<Response>, signedOut: () => void): Promise<Response> {
  for (let repetitions = 0; ; repetitions++) {
    const response = await attempt();
    if (response.headers.get("x-corvane-login") === "required") {
      signedOut();
      goToSignIn();
    }
    if (response.status !== 503 || !response.headers.has("x-corvane-starting") || repetitions >= startingRetryLimit) {
      return response;
    }
    await new Promise((resolve) => setTimeout(resolve, startingRetryPause));
  }
}
