import { LoaderCircle } from "lucide-react";
import { useEffect } from "react";
import { useNavigate, useParams } from "react-router-dom";

// "/open/mail/:reference": resolves a mail reference of a link or a notification, then opens the
// inbox focused on it; a space switch reloads the whole page in the new space. Any failure lands
// on the plain inbox.
export function OpenMailPage() {
  const reference = useParams().reference ?? "";
  const navigate = useNavigate();
  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const response = await fetch(`/api/open/mail/${encodeURIComponent(reference)}`);
        const body = (await response.json()) as { emailId?: unknown; switched?: unknown };
        if (!live) return;
        if (!response.ok || typeof body.emailId !== "string" || body.emailId === "") {
          navigate("/inbox", { replace: true });
          return;
        }
        const target = `/inbox?focus=${encodeURIComponent(body.emailId)}&workspace=resolved`;
        if (body.switched === true) window.location.replace(target);
        else navigate(target, { replace: true });
      } catch {
        if (live) navigate("/inbox", { replace: true });
      }
    })();
    return () => {
      live = false;
    };
  }, [reference]);
  return (
    <div className="flex min-h-[50vh] items-center justify-center text-slate-500">
      <LoaderCircle className="size-6 animate-spin" aria-label="loading" />
    </div>
  );
}
