import { useParams } from "react-router-dom";
import { OpenLinkPage } from "../../frame/OpenLinkPage";

// "/open/mail/:reference": resolves a mail reference of a link or a notification, then opens the
// inbox focused on it; a space switch reloads the whole page in the new space. Any failure lands
// on the plain inbox.
export function OpenMailPage() {
  const reference = useParams().reference ?? "";
  return (
    <OpenLinkPage
      apiPath={`/api/open/mail/${encodeURIComponent(reference)}`}
      idKey="emailId"
      target={(id) => `/inbox?focus=${encodeURIComponent(id)}&workspace=resolved`}
      fallback="/inbox"
    />
  );
}
