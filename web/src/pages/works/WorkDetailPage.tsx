import { useSearchParams } from "react-router-dom";
import { isPersonalShell, useShellData } from "../../frame/shellData";
import { useTexts } from "../../i18n/LanguageProvider";
import { useTeamWorkContext } from "./teamContext";
import { WorkDetail } from "./WorkDetail";
import { read_open_work } from "./workUtils";

// The works route with the open work of the address (key `work`) in its detail view.
export function WorkDetailPage() {
  const [params, setParams] = useSearchParams();
  const texts = useTexts().works;
  const team = useTeamWorkContext(!isPersonalShell(useShellData()));
  const workId = read_open_work(params);
  if (workId === null) return <p className="p-6 text-sm text-slate-500">{texts.list.pickHint}</p>;
  return (
    <div className="flex h-full min-h-0 flex-col">
      <WorkDetail
        key={workId}
        workId={workId}
        team={team}
        onClose={() =>
          setParams(
            (before) => {
              const next = new URLSearchParams(before);
              next.delete("work");
              return next;
            },
            { replace: true },
          )
        }
      />
    </div>
  );
}
