import { LoaderCircle } from "lucide-react";
import { useEffect } from "react";
import { useNavigate } from "react-router-dom";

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
    (async () => {
      try {
        const response = await fetch(apiPath);
        const body = (await response.json()) as Record<string, unknown>;
        if (!live) return;
        const id = body[idKey];
        if (!response.ok || typeof id !== "string" || id === "") {
          navigate(fallback, { replace: true });
          return;
        }
        if (body.switched === true) window.location.replace(target(id));
        else navigate(target(id), { replace: true });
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
