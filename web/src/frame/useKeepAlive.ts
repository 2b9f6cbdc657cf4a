import { useEffect, useRef } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { signInPath } from "../pages/login/nextPath";

export const keepAlivePeriod = 300_000;

// Keeps the session alive while the frame is mounted: at mount, every 300 s, whenever the page
// becomes visible and whenever the browser is online again. A ping is skipped while the previous
// one runs. A 401 answer sends the user to the sign-in page (a route change, no page load) with
// the way back; every other answer and every failure is ignored.
export function useKeepAlive(): void {
  const navigate = useNavigate();
  const location = useLocation();
  const latest = useRef({ navigate, location });
  latest.current = { navigate, location };

  useEffect(() => {
    let running = false;
    const ping = async () => {
      if (running) return;
      running = true;
      try {
        const response = await fetch("/api/orvia-sso/refresh", { method: "POST", cache: "no-store" });
        if (response.status === 401) {
          const { navigate, location } = latest.current;
          navigate(signInPath(location.pathname + location.search), { replace: true });
        }
      } catch {
        // offline or the back end is busy: the next ping tries again
      } finally {
        running = false;
      }
    };
    const whenVisible = () => {
      if (document.visibilityState === "visible") void ping();
    };
    const whenOnline = () => void ping();
    void ping();
    const timer = setInterval(() => void ping(), keepAlivePeriod);
    document.addEventListener("visibilitychange", whenVisible);
    window.addEventListener("online", whenOnline);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", whenVisible);
      window.removeEventListener("online", whenOnline);
    };
  }, []);
}
