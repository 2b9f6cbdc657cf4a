import type { InboxReply } from "./listState";
import type { InboxTexts } from "./texts";
import { inboxReasons, type InboxFilters, type InboxView, namedRanges, type NamedRange } from "./viewState";

const field = "rounded border border-slate-200 px-1 py-0.5 text-sm";

// One labelled choice of the filter panel.
function Choice({
  label,
  title,
  value,
  options,
  onChange,
}: {
  label: string;
  title?: string;
  value: string;
  options: [string, string][];
  onChange: (value: string) => void;
}) {
  return (
    <label className="flex items-center gap-1" title={title}>
      {label}
      <select aria-label={label} className={field} value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map(([option, text]) => (
          <option key={option} value={option}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

// The filters of the list: reason (triaging without a search), level, flow, received date,
// owner, mailbox, sort and unread only, each where the view lets it act.
export function FilterPanel({
  texts,
  view,
  reply,
  personal,
  scoped,
  setFilter,
  setRange,
  setSort,
  clear,
}: {
  texts: InboxTexts;
  view: InboxView;
  reply: InboxReply | null;
  personal: boolean;
  scoped: boolean;
  setFilter: <K extends keyof InboxFilters>(key: K, value: InboxFilters[K]) => void;
  setRange: (range: NamedRange | "") => void;
  setSort: (sort: InboxView["sort"]) => void;
  clear: () => void;
}) {
  const f = view.filters;
  const meta = reply?.meta;
  const all: [string, string] = ["", texts.all];
  const reasons = reply?.reasonCounts?.length
    ? reply.reasonCounts
    : inboxReasons.map((key) => ({ key, label: texts.reasons[key]!, count: 0 }));
  const flows = meta?.flows ?? [];
  const members = meta?.members ?? [];
  const mailboxes = meta?.mailboxes ?? [];
  return (
    <div className="flex flex-wrap items-center gap-3 pb-3 text-sm" data-testid="inbox-filters">
      {view.tab === "triaging" && !f.q && (
        <Choice
          label={texts.reason}
          value={f.reason}
          options={[
            all,
            ...reasons.map((r): [string, string] => [r.key, `${texts.reasons[r.key] ?? r.label} ${r.count}`]),
          ]}
          onChange={(value) => setFilter("reason", value as InboxFilters["reason"])}
        />
      )}
      <Choice
        label={texts.level}
        title={texts.levelNote}
        value={f.level}
        options={[all, ...["P0", "P1", "P2", "P3"].map((level): [string, string] => [level, level])]}
        onChange={(value) => setFilter("level", value)}
      />
      {scoped && flows.length > 1 && (
        <Choice
          label={texts.flow}
          value={f.flow}
          options={[all, ["none", texts.noFlow], ...flows.map((flow): [string, string] => [flow.id, flow.name])]}
          onChange={(value) => setFilter("flow", value)}
        />
      )}
      <Choice
        label={texts.received}
        value={f.range || (f.from || f.to ? "custom" : "")}
        options={[
          ["", texts.allTime],
          ...namedRanges.map((range): [string, string] => [range, texts.ranges[range]!]),
          ["custom", texts.custom],
        ]}
        onChange={(value) => (value === "custom" ? setFilter("range", "") : setRange(value as NamedRange | ""))}
      />
      {!f.range && (
        <span className="flex items-center gap-1">
          <input
            type="date"
            aria-label="from"
            className={field}
            value={f.from}
            max={f.to || undefined}
            onChange={(e) => setFilter("from", e.target.value)}
          />
          <input
            type="date"
            aria-label="to"
            className={field}
            value={f.to}
            min={f.from || undefined}
            onChange={(e) => setFilter("to", e.target.value)}
          />
        </span>
      )}
      {!personal && scoped && (
        <Choice
          label={texts.owner}
          value={f.owner === "me" || members.some((m) => m.id === f.owner) ? f.owner : ""}
          options={[
            all,
            ["me", texts.mine],
            ...members.map((m): [string, string] => [
              m.id,
              texts.memberOpen(m.name, m.openCount ?? 0) +
                ((m.overdueCount ?? 0) > 0 ? texts.memberOverdue(m.overdueCount ?? 0) : ""),
            ]),
          ]}
          onChange={(value) => setFilter("owner", value)}
        />
      )}
      {mailboxes.length > 1 && (
        <Choice
          label={texts.mailbox}
          value={f.mailboxId}
          options={[all, ...mailboxes.map((m): [string, string] => [m.id, m.email])]}
          onChange={(value) => setFilter("mailboxId", value)}
        />
      )}
      {scoped && (
        <Choice
          label={texts.sort}
          value={view.sort}
          options={[
            ["received", texts.byReceived],
            ["deadline", texts.byDeadline],
          ]}
          onChange={(value) => setSort(value as InboxView["sort"])}
        />
      )}
      <label className="flex items-center gap-1">
        <input type="checkbox" checked={f.unread} onChange={(e) => setFilter("unread", e.target.checked)} />
        {texts.unreadOnly}
      </label>
      <button type="button" className="text-emerald-700 hover:underline" onClick={clear}>
        {texts.clearAll}
      </button>
    </div>
  );
}
