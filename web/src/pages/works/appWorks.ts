// Works of the built-in apps bills and trips carry their extracted fields; the page shows them in
// its own language with the same presentation and summary rules the works kit uses (imported from
// the kit's shared app modules, never copied), by rewriting the successful API replies that hold
// works before any page sees them. App names come from the kit's app catalogue.
import { allApps } from "../../../../kit/src/apps/catalog";
import type { AppManifest, Lang, ScenePresentation, SceneSummaryWork } from "../../../../kit/src/apps/define";
import type { AppScene } from "../../../../kit/src/apps/define";
import { BILL_FIELDS, BILL_HIGHLIGHT, presentBill, summarizeBills } from "../../../../kit/src/apps/bills/shared/bill-rules";
import { TRIP_FIELDS, TRIP_HIGHLIGHT, presentTrip, summarizeTrips } from "../../../../kit/src/apps/trips/shared/trip-rules";
import { type FieldSchema, optionalLine, sanitizeSceneFields, sceneWorkTitle } from "../../../../kit/src/lib/works/claim-rules";
import { sanitizeFacts, sceneSummaryText } from "../../../../kit/src/lib/works/view-rules";
import type { Language } from "../../bridge/language";

interface AppWorkPresenter {
  appId: string;
  fields: FieldSchema;
  present: (fields: Record<string, unknown>, lang: Lang) => ScenePresentation;
  summary: (works: SceneSummaryWork[], options: { lang: Lang; today: string }) => string | null;
  highlight: readonly string[];
}

// In the order the home page lists their summary lines.
export const appWorkPresenters: readonly AppWorkPresenter[] = [
  { appId: "bills", fields: BILL_FIELDS, present: presentBill, summary: summarizeBills, highlight: BILL_HIGHLIGHT },
  { appId: "trips", fields: TRIP_FIELDS, present: presentTrip, summary: summarizeTrips, highlight: TRIP_HIGHLIGHT },
];

function presenterOf(appId: unknown): AppWorkPresenter | undefined {
  return appWorkPresenters.find((presenter) => presenter.appId === appId);
}

function manifestOf(appId: string): AppManifest | undefined {
  return allApps.find((app) => app.id === appId);
}

// The catalogue's name of an app in the language, or null when the catalogue has no such app.
export function registry_app_name(appId: unknown, lang: Language): string | null {
  if (typeof appId !== "string") return null;
  const app = manifestOf(appId);
  return app ? app.name[lang] : null;
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// One work as the page shows it: the app's name from the catalogue and, for an app with a
// presenter, its highlight and its own title, next step, done label and facts. A presenter that
// throws changes only the name and highlight. A close suggestion the presenter makes (a cancelled
// flight) is shown as the work's suggestion.
export function present_app_work(work: unknown, lang: Language): unknown {
  if (!isObject(work) || typeof work.appId !== "string" || work.appId === "") return work;
  const out: Json = { ...work, appName: registry_app_name(work.appId, lang) ?? work.appName };
  const presenter = presenterOf(work.appId);
  if (!presenter) return out;
  out.highlight = [...presenter.highlight];
  try {
    const shown = presenter.present(sanitizeSceneFields(work.fields ?? {}, presenter.fields), lang);
    out.title = sceneWorkTitle(shown?.title, work.title);
    out.nextStep = optionalLine(shown?.nextStep);
    out.doneLabel = optionalLine(shown?.doneLabel);
    out.facts = sanitizeFacts(shown?.facts);
    const suggestion = optionalLine(shown?.suggestClose);
    if (suggestion !== null) {
      out.suggestClose = true;
      out.suggestCloseReason = suggestion;
    }
  } catch {
    // the stored wording stays
  }
  return out;
}

function sceneOf(presenter: AppWorkPresenter): AppScene {
  return { fields: presenter.fields, summary: presenter.summary } as unknown as AppScene;
}

// The works summary as the page sees it: the built-in apps' home lines written here from the
// raw `sceneWorks`, before the server's lines of other apps; app names from the catalogue; the
// raw works and the time zone taken out.
export function rebuild_works_summary(summary: Json, lang: Language, now: number): Json {
  const out: Json = { ...summary };
  const sceneWorks = Array.isArray(summary.sceneWorks) ? summary.sceneWorks.filter(isObject) : [];
  const timeZone = typeof summary.timeZone === "string" ? summary.timeZone : "Asia/Shanghai";
  const lines: Json[] = [];
  for (const presenter of appWorkPresenters) {
    const works = sceneWorks
      .filter((work) => work.appId === presenter.appId)
      .map((work) => ({ fields: work.fields, due_at: typeof work.dueAt === "string" ? work.dueAt : null }));
    if (works.length === 0) continue;
    const text = sceneSummaryText(sceneOf(presenter), works, { lang, now, timeZone });
    if (text) lines.push({ appId: presenter.appId, appName: registry_app_name(presenter.appId, lang) ?? presenter.appId, text });
  }
  const serverLines = Array.isArray(summary.sceneSummaries) ? summary.sceneSummaries : [];
  out.sceneSummaries = [...lines, ...serverLines.filter((line) => !(isObject(line) && presenterOf(line.appId)))];
  for (const key of ["apps", "plugins"] as const) {
    if (!Array.isArray(summary[key])) continue;
    out[key] = (summary[key] as unknown[]).map((entry) =>
      isObject(entry) ? { ...entry, appName: registry_app_name(entry.appId, lang) ?? entry.appName } : entry,
    );
  }
  delete out.sceneWorks;
  delete out.timeZone;
  return out;
}

// The work detail: its work presented, and each `moved` event naming the app it moved to.
function present_detail(body: Json, lang: Language): Json {
  const out: Json = { ...body, work: present_app_work(body.work, lang) };
  if (Array.isArray(body.events)) {
    out.events = body.events.map((event) => {
      if (!isObject(event) || event.kind !== "moved" || !isObject(event.detail) || typeof event.detail.toAppId !== "string")
        return event;
      const name = registry_app_name(event.detail.toAppId, lang);
      return name === null ? event : { ...event, detail: { ...event.detail, toAppName: name } };
    });
  }
  return out;
}

const inboxOthers = new Set(["suggested-senders", "metrics", "read-all", "export"]);
const worksOthers = new Set(["summary", "summaries", "feedback-chat", "assignees"]);

type Rewrite = (body: Json, lang: Language, now: number) => Json;

// The rewrite a path's successful reply takes, or null for a reply that passes unchanged.
function rewriteOf(path: string): Rewrite | null {
  const bare = path.split(/[?#]/)[0];
  if (bare === "/api/works") {
    return (body, lang) =>
      Array.isArray(body.items) ? { ...body, items: body.items.map((item) => present_app_work(item, lang)) } : body;
  }
  if (bare === "/api/works/summary") return rebuild_works_summary;
  const works = /^\/api\/works\/([^/]+)$/.exec(bare);
  if (works) return worksOthers.has(works[1]) ? null : present_detail;
  const inbox = /^\/api\/inbox\/([^/]+)$/.exec(bare);
  if (inbox && !inboxOthers.has(inbox[1])) {
    return (body, lang) => ("work" in body ? { ...body, work: present_app_work(body.work, lang) } : body);
  }
  return null;
}

// The bridge's presenter of works replies. A reply that is not OK, not a JSON object or of a
// path that holds no works passes unchanged; a rewritten one keeps status, status text and
// headers.
export async function rewrite_works_response(
  path: string,
  response: Response,
  lang: Language,
  now: number = Date.now(),
): Promise<Response> {
  if (!response.ok) return response;
  const rewrite = rewriteOf(path);
  if (rewrite === null) return response;
  let body: unknown;
  try {
    body = await response.clone().json();
  } catch {
    return response;
  }
  if (!isObject(body)) return response;
  const headers = new Headers(response.headers);
  headers.delete("content-length");
  return new Response(JSON.stringify(rewrite(body, lang, now)), {
    status: response.status,
    statusText: response.statusText,
    headers,
  });
}
