import { LoaderCircle } from "lucide-react";
import { useEffect } from "react";
import { useNavigate } from "react-router-dom";
import { pageLoad } from "../bridge/pageLoad";

// A link's landing route: asks `apiPath` which item the link means (its id under `idKey`), then
// goes to `target(id)`, reloading the whole page there when the answer says the active space was
// switched. A failure, or an answer without the id, lands on `fallback`. A spinner shows meanwhile.
export function OpenLinkPage({
  apiPath,
  idKey,
  target,
  fallback,
}: {
  apiPath: string;
  idKey: string;
  target: (id: string) => string;
  fallback: string;
}) {
  const navigate = useNavigate();
  useEffect(() => {
    let live = true;
    const address = window.location.pathname;
    (async () => {
      try {
        const response = await fetch(apiPath);
        const body = (await response.json()) as Record<string, unknown>;
        const id = body[idKey];
        // The switch itself starts the page over in the new space, which can unmount this one
        // before its answer is read: the whole page still loads anew at the work, unless the
        // person has gone elsewhere meanwhile.
        if (response.ok && body.switched === true && typeof id === "string" && id !== "" &&
            (live || window.location.pathname === address)) {
          pageLoad.replace(target(id));
          return;
        }
        if (!live) return;
        if (!response.ok || typeof id !== "string" || id === "") {
          navigate(fallback, { replace: true });
          return;
        }
        navigate(target(id), { replace: true });
      } catch {
        if (live) navigate(fallback, { replace: true });
      }
    })();
    return () => {
      live = false;
    };
  }, [apiPath]);
  return (
    <div className="flex min-h-[50vh] items-center justify-center text-slate-500">
      <LoaderCircle className="size-6 animate-spin" aria-label="loading" />
    </div>
  );
}
