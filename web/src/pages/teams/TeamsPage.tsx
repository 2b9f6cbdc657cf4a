import { Pencil, Plus, UserPlus } from "lucide-react";
import { confirmLeaving } from "../../frame/leaving";
import { useCallback, useEffect, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { type JsonReply, replyError } from "../../bridge/jsonRequest";
import { Banner } from "../../frame/Banner";
import { requestConfirm } from "../../frame/confirm";
import { isPersonalShell, useShellData } from "../../frame/shellData";
import { useTexts } from "../../i18n/LanguageProvider";
import { trimWhiteSpace } from "../../text";
import { MailboxesPage, connectMailboxEvent } from "../mailboxes/MailboxesPage";
import { TeamCreateDialog, TeamEditDialog } from "./TeamDialogs";
import { InviteMemberDialog } from "./InviteMemberDialog";
import {
  type Team,
  type TeamsData,
  atTeamLimit,
  badge,
  canEnterTeam,
  canManageTeam,
  extraManagers,
  invitationsOf,
  isPersonalView,
  liveMailboxCount,
  mailboxesOf,
  peopleWhoCanEnter,
  readTeamsData,
  safeRedirect,
  selectTeam,
  showsResend,
  teamMembersOf,
  waitingForMail,
} from "./teamsModel";
import {
  type TeamFields,
  archiveTeam,
  createTeam,
  desktopRefreshEvent,
  editTeam,
  enterTeam,
  loadTeams,
  removeMember,
  resendInvite,
  succeeded,
  teamsChangedEvent,
  updateMemberRole,
} from "./teamsRequests";

// How long after the last data the page looks again while an invitation mail is still queued.
export const mailWaitMs = 30_000;

type Tab = "members" | "mailboxes";

const button = "rounded-lg border border-slate-300 px-3 py-1.5 text-sm text-slate-700 hover:bg-slate-50 disabled:opacity-60";
const primary =
  "rounded-lg bg-emerald-700 px-3 py-1.5 text-sm font-medium text-white hover:bg-emerald-800 disabled:opacity-60";

// The teams page (route "teams"): the account's teams, the selected team's members, invitations
// and mailboxes, and the writes of account and team managers. Everything shown comes from GET
// "/api/teams"; every write goes through `write` and reloads it.
export function TeamsPage() {
  const texts = useTexts();
  const t = texts.teams;
  const shell = useShellData();
  const navigate = useNavigate();
  const location = useLocation();
  const query = new URLSearchParams(location.search);
  const tab: Tab = query.get("tab") === "mailboxes" ? "mailboxes" : "members";

  const [data, setData] = useState<TeamsData | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [dialog, setDialog] = useState<"create" | "edit" | "invite" | null>(null);
  const [dialogError, setDialogError] = useState("");
  const [entering, setEntering] = useState(false);
  const [receivedAt, setReceivedAt] = useState(0);
  const panel = useRef<HTMLDivElement>(null);
  const round = useRef(0);

  const apply = useCallback((reply: JsonReply) => {
    const next = readTeamsData(reply.data);
    setData(next);
    setSelected((current) => selectTeam(next, current));
    setReceivedAt(Date.now());
  }, []);

  const loadFailedText = useRef(t.loadFailed);
  loadFailedText.current = t.loadFailed;
  // Whether a read the page asked for (showing "loading") is still unanswered.
  const asked = useRef(false);

  // `silent`: a reload the page did not ask for; its failure changes nothing. Only the newest read
  // is applied, and it answers for the reads it overtook: a silent one started beside an asked
  // one (the data changed, the language switched) ends the loading and shows its failure.
  // Stable across a language switch, so the switch alone starts no second read.
  const reload = useCallback(
    async (silent = false) => {
      const mine = ++round.current;
      if (!silent) {
        asked.current = true;
        setLoading(true);
      }
      const reply = await loadTeams();
      if (mine !== round.current) return;
      const wasAsked = asked.current;
      asked.current = false;
      setLoading(false);
      if (reply.ok) apply(reply);
      else if (wasAsked) setError(replyError(reply, loadFailedText.current));
    },
    [apply],
  );

  useEffect(() => {
    void reload();
    const changed = () => void reload(true);
    window.addEventListener(teamsChangedEvent, changed);
    return () => window.removeEventListener(teamsChangedEvent, changed);
  }, [reload]);

  const personal = isPersonalView(data, isPersonalShell(shell));
  const team: Team | null = data?.teams.find((x) => x.id === selected) ?? null;
  const manages = data !== null && team !== null && canManageTeam(data, team.id);
  const invitations = data !== null && team !== null ? invitationsOf(data, team.id) : [];
  const waiting = waitingForMail(invitations);

  // A queued invitation mail: look again 30 seconds after the last data, until it went out.
  useEffect(() => {
    if (!waiting) return;
    const timer = window.setTimeout(() => window.dispatchEvent(new Event(teamsChangedEvent)), mailWaitMs);
    return () => window.clearTimeout(timer);
  }, [waiting, receivedAt]);

  // "?create=1" and "?invite=1" open their dialog once the page can, then leave the address.
  useEffect(() => {
    if (data === null) return;
    const params = new URLSearchParams(location.search);
    if (params.get("create") === "1") {
      params.delete("create");
      navigate({ search: params.toString() }, { replace: true });
      if (data.canCreateTeams && !atTeamLimit(data) && personal) setDialog("create");
    } else if (params.get("invite") === "1" && team !== null && manages) {
      params.delete("invite");
      params.set("tab", "members");
      navigate({ search: params.toString() }, { replace: true });
      setDialog("invite");
    }
  }, [data, team, manages, location.search]);

  useEffect(() => {
    panel.current?.scrollTo?.({ top: 0 });
  }, [selected, tab]);

  const chooseTab = (next: Tab) => navigate(`${location.pathname}?tab=${next}`, { replace: true });

  // One write at a time. On success the page reloads and the frame re-reads the shell; a refusal
  // shows its text unless the platform asks to confirm, which the caller then handles.
  const write = async (send: () => Promise<JsonReply>, options: { leaves?: boolean } = {}) => {
    setSaving(true);
    setError("");
    const reply = await send();
    setSaving(false);
    if (succeeded(reply)) {
      if (!options.leaves) {
        void reload();
        window.dispatchEvent(new Event(desktopRefreshEvent));
      }
    } else if (reply.data.needsConfirm !== true) {
      setError(replyError(reply, t.failed));
    }
    return reply;
  };

  const create = async (fields: TeamFields) => {
    setDialogError("");
    const reply = await write(() => createTeam(fields));
    if (!succeeded(reply)) {
      setDialogError(replyError(reply, t.failed));
      return;
    }
    setDialog(null);
    if (typeof reply.data.teamId === "string") setSelected(reply.data.teamId);
    setNotice(t.createdNotice(trimWhiteSpace(fields.name)));
  };

  const edit = async (fields: TeamFields, confirmed = false): Promise<void> => {
    if (team === null) return;
    setDialogError("");
    const reply = await write(() => editTeam(team.id, fields, confirmed));
    if (succeeded(reply)) {
      setDialog(null);
      return;
    }
    if (reply.data.needsConfirm === true) {
      const message = typeof reply.data.error === "string" && reply.data.error !== "" ? reply.data.error : t.typeConfirmText;
      if (await requestConfirm({ action: t.typeConfirm, title: t.typeConfirmTitle, message })) await edit(fields, true);
      return;
    }
    setDialogError(replyError(reply, t.failed));
  };

  const archive = async () => {
    if (team === null) return;
    for (;;) {
      const yes = await requestConfirm({
        action: t.archiveConfirm,
        title: t.archiveTitle,
        message: t.archiveText(team.name),
        danger: true,
      });
      if (!yes) return;
      const reply = await write(() => archiveTeam(team.id), { leaves: true });
      if (succeeded(reply)) {
        navigate(safeRedirect(reply.data.redirectTo, "/dashboard"), { replace: true });
        return;
      }
      // The platform's question keeps the confirmation open.
      if (reply.data.needsConfirm !== true) return;
    }
  };

  const remove = async (profileId: string, name: string) => {
    if (team === null) return;
    for (;;) {
      const yes = await requestConfirm({
        action: t.removeConfirm,
        title: t.removeTitle,
        message: t.removeText(name, team.name),
        danger: true,
      });
      if (!yes) return;
      const reply = await write(() => removeMember(team.id, profileId));
      if (succeeded(reply) || reply.data.needsConfirm !== true) return;
    }
  };

  const resend = async (id: string, email: string) => {
    const reply = await write(() => resendInvite(id));
    if (succeeded(reply)) setNotice(t.resent(email));
  };

  const enter = async () => {
    if (team === null) return;
    // The switch reloads the page: a page with unsaved work would lose it.
    if (!(await confirmLeaving())) return;
    setEntering(true);
    setError("");
    const reply = await enterTeam(team.id);
    if (reply.ok) {
      window.location.reload();
      return;
    }
    setEntering(false);
    setError(replyError(reply, t.enterFailed));
  };

  const retry = () => {
    setError("");
    void reload();
  };

  return (
    <div className="flex h-full flex-col">
      <header className="flex items-center justify-between border-b border-slate-200 px-6 py-4">
        <h1 className="text-lg font-semibold text-slate-900">{t.menu}</h1>
      </header>
      {error !== "" && (
        <div role="alert" className="flex items-center justify-between gap-3 bg-rose-50 px-6 py-2 text-sm text-rose-700">
          <span>{error}</span>
          <button type="button" onClick={retry} className="font-medium underline">
            {t.retry}
          </button>
        </div>
      )}
      {error === "" && <Banner text={notice} tone="success" dismissLabel={t.dismiss} onDismiss={() => setNotice("")} />}
      <div className="flex min-h-0 flex-1">
        {personal && data !== null && (
          <TeamList
            data={data}
            selected={selected}
            saving={saving}
            onSelect={(id) => {
              setSelected(id);
              if (dialog === "edit") setDialog(null);
            }}
            onCreate={() => {
              setDialogError("");
              setDialog("create");
            }}
          />
        )}
        <div ref={panel} className="min-w-0 flex-1 overflow-auto px-6 py-5">
          {team === null || data === null ? (
            <p className="text-sm text-slate-600">{loading ? t.loading : t.noTeam}</p>
          ) : (
            <>
              <div className="flex flex-wrap items-start justify-between gap-3">
                <div className="min-w-0">
                  <div className="flex items-center gap-2">
                    <h2 className="truncate text-base font-semibold text-slate-900">{team.name}</h2>
                    <span className="rounded-md bg-slate-100 px-2 py-0.5 text-xs text-slate-700">
                      {t.typeTag(texts.roles.chainType[team.team_type] ?? texts.roles.chainType.other)}
                    </span>
                    {data.canManageTenant && (
                      <button
                        type="button"
                        title={t.edit}
                        aria-label={t.edit}
                        disabled={saving}
                        onClick={() => {
                          setDialogError("");
                          setDialog("edit");
                        }}
                        className="rounded p-1 text-slate-600 hover:bg-slate-100"
                      >
                        <Pencil className="size-4" />
                      </button>
                    )}
                  </div>
                  <p className="mt-1 text-sm text-slate-600">{team.description || t.defaultDescription}</p>
                </div>
                <div className="flex gap-2">
                  {canEnterTeam(data, team.id) && (
                    <button type="button" disabled={entering} onClick={() => void enter()} className={primary}>
                      {entering ? t.entering : t.enter}
                    </button>
                  )}
                  {data.canManageTenant && (
                    <button type="button" disabled={saving} onClick={() => void archive()} className={button}>
                      {t.archive}
                    </button>
                  )}
                </div>
              </div>
              <div className="mt-4 flex items-center justify-between gap-3 border-b border-slate-200">
                <div role="tablist" aria-label={t.tabs} className="flex gap-4">
                  {(["members", "mailboxes"] as const).map((name) => (
                    <button
                      key={name}
                      type="button"
                      role="tab"
                      aria-selected={tab === name}
                      onClick={() => chooseTab(name)}
                      className={`-mb-px border-b-2 px-1 py-2 text-sm ${
                        tab === name ? "border-emerald-700 font-medium text-emerald-800" : "border-transparent text-slate-600"
                      }`}
                    >
                      {name === "members"
                        ? `${t.membersTab} ${peopleWhoCanEnter(data, team.id)}`
                        : `${t.mailboxesTab} ${mailboxesOf(data, team.id).length}`}
                    </button>
                  ))}
                </div>
                <div className="flex gap-2 pb-2">
                  {tab === "mailboxes" && manages && team.id === data.activeTeamId && !personal && (
                    <button type="button" onClick={() => window.dispatchEvent(new Event(connectMailboxEvent))} className={button}>
                      {t.connect}
                    </button>
                  )}
                  {manages && (
                    <button
                      type="button"
                      disabled={saving}
                      onClick={() => setDialog("invite")}
                      className={`${primary} flex items-center gap-1`}
                    >
                      <UserPlus className="size-4" aria-hidden="true" />
                      {t.invite}
                    </button>
                  )}
                </div>
              </div>
              <div role="tabpanel" className="mt-4">
                {tab === "members" ? (
                  loading ? (
                    <p className="text-sm text-slate-600">{t.loading}</p>
                  ) : (
                    <MembersTab
                      data={data}
                      team={team}
                      manages={manages}
                      saving={saving}
                      onRole={(profileId, role) => void write(() => updateMemberRole(team.id, profileId, role))}
                      onRemove={(profileId, name) => void remove(profileId, name)}
                      onResend={(id, email) => void resend(id, email)}
                    />
                  )
                ) : team.id === data.activeTeamId && !personal ? (
                  <MailboxesPage compact />
                ) : (
                  <MailboxList data={data} team={team} />
                )}
              </div>
            </>
          )}
        </div>
      </div>
      {dialog === "create" && data !== null && (
        <TeamCreateDialog
          busy={saving}
          error={dialogError}
          atLimit={atTeamLimit(data)}
          onSubmit={(fields) => void create(fields)}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === "edit" && team !== null && data !== null && (
        <TeamEditDialog
          team={team}
          liveMailboxes={liveMailboxCount(data, team.id)}
          busy={saving}
          error={dialogError}
          onSubmit={(fields) => void edit(fields)}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === "invite" && team !== null && (
        <InviteMemberDialog team={team} signInDelivery={data?.signInDelivery === true} onInvited={() => void reload(true)} onClose={() => setDialog(null)} />
      )}
    </div>
  );
}

export function TeamList({
  data,
  selected,
  saving,
  onSelect,
  onCreate,
}: {
  data: TeamsData;
  selected: string | null;
  saving: boolean;
  onSelect: (id: string) => void;
  onCreate: () => void;
}) {
  const texts = useTexts();
  const t = texts.teams;
  const limitText = data.chainLimit !== null ? t.usage(data.teams.length, data.chainLimit) : null;
  return (
    <aside aria-label={t.listTitle} className="w-72 shrink-0 overflow-auto border-r border-slate-200 px-3 py-4 xl:w-96">
      <div className="flex items-center justify-between px-2">
        <div>
          <h2 className="text-sm font-semibold text-slate-900">{t.listTitle}</h2>
          {data.canCreateTeams && limitText !== null && (
            <p data-testid="team-usage" className="text-xs text-slate-600">
              {limitText}
            </p>
          )}
        </div>
        {data.canCreateTeams && (
          <button
            type="button"
            disabled={atTeamLimit(data) || saving}
            title={atTeamLimit(data) && limitText !== null ? limitText : undefined}
            onClick={onCreate}
            className={`${button} flex items-center gap-1`}
          >
            <Plus className="size-4" aria-hidden="true" />
            {t.addTeam}
          </button>
        )}
      </div>
      {data.teams.length === 0 ? (
        // Asking an admin is the way only for someone who cannot create a team here.
        <p className="mt-4 px-2 text-sm text-slate-600">{data.canCreateTeams ? t.noTeamsCreate : t.noTeams}</p>
      ) : (
        <ul className="mt-3 flex flex-col gap-1">
          {data.teams.map((team) => (
            <li key={team.id}>
              <button
                type="button"
                aria-current={team.id === selected ? "true" : undefined}
                onClick={() => onSelect(team.id)}
                className={`w-full rounded-lg px-3 py-2 text-left ${
                  team.id === selected ? "bg-emerald-50" : "hover:bg-slate-50"
                }`}
              >
                <span className="flex items-center gap-2">
                  <span className="min-w-0 flex-1 truncate text-sm font-medium text-slate-900">{team.name}</span>
                  <span
                    className={`rounded px-1.5 py-0.5 text-xs ${
                      team.team_type === "finance" ? "bg-amber-100 text-amber-900" : "bg-slate-100 text-slate-700"
                    }`}
                  >
                    {texts.roles.chainType[team.team_type] ?? texts.roles.chainType.other}
                  </span>
                </span>
                <span className="mt-0.5 block text-xs text-slate-600">
                  {team.relationship === "created" ? t.created : t.joined}
                  {" · "}
                  {t.rowCounts(peopleWhoCanEnter(data, team.id), mailboxesOf(data, team.id).length)}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}

function MembersTab({
  data,
  team,
  manages,
  saving,
  onRole,
  onRemove,
  onResend,
}: {
  data: TeamsData;
  team: Team;
  manages: boolean;
  saving: boolean;
  onRole: (profileId: string, role: string) => void;
  onRemove: (profileId: string, name: string) => void;
  onResend: (id: string, email: string) => void;
}) {
  const texts = useTexts();
  const t = texts.teams;
  const roles = texts.roles;
  const invitations = invitationsOf(data, team.id);
  const tenantOf = (profileId: string) => data.tenantMembers.find((m) => m.profile_id === profileId);
  const people = [
    ...extraManagers(data, team.id).map((m) => ({ profile_id: m.profile_id, role: "team_admin", status: "active" })),
    ...teamMembersOf(data, team.id),
  ];
  return (
    <div className="flex flex-col gap-5">
      {invitations.length > 0 && (
        <section>
          <h3 className="text-sm font-medium text-slate-800">{t.pendingHeading(invitations.length)}</h3>
          <ul className="mt-2 flex flex-col gap-2">
            {invitations.map((invitation) => {
              const retrying = invitation.delivery_status === "pending" && invitation.retrying;
              const failing = !invitation.expired && (invitation.delivery_status === "failed" || retrying);
              const state = invitation.expired
                ? t.inviteExpired
                : retrying
                  ? t.inviteRetrying
                  : (t.delivery[invitation.delivery_status] ?? "");
              return (
                <li key={invitation.id} data-testid="pending-invitation" className="flex items-center gap-3 rounded-lg border border-slate-200 px-3 py-2">
                  <span className="flex size-8 shrink-0 items-center justify-center rounded-full bg-slate-200 text-xs font-semibold text-slate-800">
                    {badge("", invitation.email)}
                  </span>
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-sm text-slate-900">{invitation.email}</span>
                    {failing && invitation.last_send_error !== "" && (
                      <span className="block text-xs text-rose-700">{invitation.last_send_error}</span>
                    )}
                    <span className="block text-xs text-slate-600">{state}</span>
                  </span>
                  {showsResend(invitation, manages) && (
                    <button type="button" disabled={saving} onClick={() => onResend(invitation.id, invitation.email)} className={button}>
                      {t.resend}
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      )}
      {people.length === 0 ? (
        <p className="text-sm text-slate-600">{t.noMembers}</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {people.map((person) => {
            const account = tenantOf(person.profile_id);
            const name = account?.display_name ?? "";
            const email = account?.email ?? "";
            const shown = trimWhiteSpace(name) !== "" ? name : t.unnamed;
            const owner = account?.role === "owner" && account.status === "active";
            const auditor = account?.role === "auditor";
            const tenantText = account && account.role !== "member" ? roles.tenantRole[account.role] : undefined;
            let roleText = roles.chainRole[person.role] ?? person.role;
            if (account?.role === "owner") roleText = t.automatic(roles.chainRole.team_admin!, roles.tenantRole.owner!);
            else if (auditor) roleText = roles.chainRole.viewer!;
            return (
              <li key={person.profile_id} data-testid="team-member" className="flex items-center gap-3 rounded-lg border border-slate-200 px-3 py-2">
                <span className="flex size-8 shrink-0 items-center justify-center rounded-full bg-emerald-100 text-xs font-semibold text-emerald-900">
                  {badge(name, email)}
                </span>
                <span className="min-w-0 flex-1">
                  <span className="flex items-center gap-2">
                    <span className="truncate text-sm font-medium text-slate-900">{shown}</span>
                    {tenantText !== undefined && (
                      <span className="rounded bg-slate-100 px-1.5 py-0.5 text-xs text-slate-700">{tenantText}</span>
                    )}
                  </span>
                  <span className="block truncate text-xs text-slate-600">
                    {email}
                    {person.status === "disabled" ? t.disabled : ""}
                  </span>
                </span>
                {manages && !owner && !auditor ? (
                  <select
                    aria-label={t.roleOf(trimWhiteSpace(name) || email || t.unnamed)}
                    value={person.role}
                    disabled={saving}
                    onChange={(event) => onRole(person.profile_id, event.target.value)}
                    className="rounded-md border border-slate-300 px-2 py-1 text-sm"
                  >
                    {["team_admin", "member", "viewer"].map((value) => (
                      <option key={value} value={value}>
                        {roles.chainRole[value]}
                      </option>
                    ))}
                  </select>
                ) : (
                  <span className="text-sm text-slate-700">{roleText}</span>
                )}
                {manages && !owner && (
                  <button
                    type="button"
                    disabled={saving}
                    onClick={() => onRemove(person.profile_id, trimWhiteSpace(name) || email || t.unnamed)}
                    className={button}
                  >
                    {t.remove}
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

function MailboxList({ data, team }: { data: TeamsData; team: Team }) {
  const t = useTexts().teams;
  const mailboxes = mailboxesOf(data, team.id);
  return (
    <section>
      <h3 className="text-sm font-medium text-slate-800">{t.mailboxesHeading}</h3>
      {canEnterTeam(data, team.id) && <p className="mt-1 text-xs text-slate-600">{t.enterToManage}</p>}
      {mailboxes.length === 0 ? (
        <p className="mt-3 text-sm text-slate-600">{t.noMailboxes}</p>
      ) : (
        <ul className="mt-3 flex flex-col gap-2">
          {mailboxes.map((mailbox) => (
            <li key={mailbox.id} className="flex items-center justify-between rounded-lg border border-slate-200 px-3 py-2 text-sm">
              <span className="truncate text-slate-900">{mailbox.email}</span>
              <span className="text-slate-600">{t.mailboxStatus[mailbox.status] ?? t.unknownStatus}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
