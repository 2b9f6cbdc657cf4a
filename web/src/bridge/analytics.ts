// Usage events from the page: the back end's `analytics_track` command, whose failures never
// reach the page (a usage event is never worth an error on screen).
import { useEffect } from "react";
import { invokeCommand } from "./shell";

// Sends one usage event; the back end accepts only its own page events and answers null.
export function analytics_track(name: string, properties?: Record<string, unknown>): void {
  invokeCommand("analytics_track", { name, properties: properties ?? null }).catch(() => {});
}

// Sends the event once when the component mounts. It waits for the next microtask, so a mount
// that is undone at once (React's strict mode mounts, unmounts and mounts again) sends nothing.
export function useAnalyticsOnMount(name: string, properties?: Record<string, unknown>): void {
  useEffect(() => {
    let mounted = true;
    queueMicrotask(() => {
      if (mounted) analytics_track(name, properties);
    });
    return () => {
      mounted = false;
    };
    // Once per mount: later renders with other objects send nothing more.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
