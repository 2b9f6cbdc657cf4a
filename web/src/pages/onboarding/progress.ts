// Tells the page's onboarding widgets that the setup guide's status may have changed: asks
// GET onboarding/status and passes what the reply holds on as page events. One request at a time;
// a call while one runs shares it. Failures are ignored: the widgets keep what they show.
import { request_json } from "../labels/requestJson";

export const onboardingProgressEvent = "tessaline:onboarding-progress";
export const onboardingStatusEvent = "tessaline:onboarding-status";

let running: Promise<void> | null = null;

async function refresh(): Promise<void> {
  const reply = await request_json("/api/onboarding/status");
  if (!reply.ok || !("progress" in reply.data)) return;
  window.dispatchEvent(new CustomEvent(onboardingProgressEvent, { detail: reply.data.progress }));
  if ("status" in reply.data)
    window.dispatchEvent(new CustomEvent(onboardingStatusEvent, { detail: reply.data.status }));
}

export function refresh_onboarding_progress(): Promise<void> {
  if (running === null) {
    running = refresh()
      .catch(() => {})
      .finally(() => {
        running = null;
      });
  }
  return running;
}
