// The billing overview as the home page holds it: fetched on mount, again with `fresh=1` on the
// app-wide "desktop:refresh" and on retry, and normally when the response cache says billing
// changed. A 403 (not the account's owner) leaves for the inbox. An answer that arrives after a
// newer fetch started, or after the page is gone, is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { requestRaw } from "../../bridge/jsonRequest";
import { type BillingOverview, overview_from } from "./model";

export interface BillingOverviewState {
  data: BillingOverview | null;
  failed: boolean;
  retry: () => void;
}

export const overviewPath = "/api/billing/overview";

export function useBillingOverview(): BillingOverviewState {
  const navigate = useNavigate();
  const [data, setData] = useState<BillingOverview | null>(null);
  const [failed, setFailed] = useState(false);
  const latest = useRef(0);

  const load = useCallback(
    async (fresh: boolean) => {
      const ticket = ++latest.current;
      const reply = await requestRaw("GET", fresh ? `${overviewPath}?fresh=1` : overviewPath);
      if (ticket !== latest.current) return;
      if (reply?.status === 403) {
        navigate("/inbox", { replace: true });
        return;
      }
      if (reply !== null && reply.status >= 200 && reply.status < 300 && reply.body !== null) {
        setData(overview_from(reply.body));
        setFailed(false);
      } else {
        setFailed(true);
      }
    },
    [navigate],
  );

  useEffect(() => {
    void load(false);
    const refresh = () => void load(true);
    const changed = () => void load(false);
    window.addEventListener("desktop:refresh", refresh);
    window.addEventListener("corvane:billing-changed", changed);
    return () => {
      // Whatever is still on its way belongs to a page that is gone.
      latest.current += 1;
      window.removeEventListener("desktop:refresh", refresh);
      window.removeEventListener("corvane:billing-changed", changed);
    };
  }, [load]);

  const retry = useCallback(() => void load(true), [load]);
  return { data, failed, retry };
}
