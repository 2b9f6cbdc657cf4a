import { useEffect, useState } from "react";
import { invokeCommand, listenShellEvent } from "../../bridge/shell";
import type { UpdateStatus } from "./updateStatus";

// The updater's status for as long as the component is mounted: every "corvane:update-status"
// event, and the `update_status` reply only when no event came before it. Each component keeps
// its own copy; none until the first arrives.
export function useUpdateStatus(): UpdateStatus | null {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  useEffect(() => {
    let alive = true;
    let eventSeen = false;
    let unlisten: (() => void) | null = null;
    listenShellEvent<UpdateStatus>("corvane:update-status", ({ payload }) => {
      eventSeen = true;
      if (alive) setStatus(payload);
    }).then(
      (stop) => (alive ? (unlisten = stop) : stop()),
      () => {},
    );
    invokeCommand<UpdateStatus>("update_status").then(
      (answer) => {
        if (alive && !eventSeen) setStatus(answer);
      },
      () => {},
    );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, []);
  return status;
}
