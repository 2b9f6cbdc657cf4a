import { useParams } from "react-router-dom";
import { OpenLinkPage } from "../../frame/OpenLinkPage";

// "/open/work/:id": a work link opens the works page on that work, in the space that holds it
// (a space switch reloads the whole page); a link to a work that cannot be found lands on the
// dashboard.
export function OpenWorkPage() {
  const id = useParams().id ?? "";
  return (
    <OpenLinkPage
      apiPath={`/api/open/work/${encodeURIComponent(id)}`}
      idKey="workId"
      target={(workId) => `/works?work=${encodeURIComponent(workId)}`}
      fallback="/dashboard"
    />
  );
}
