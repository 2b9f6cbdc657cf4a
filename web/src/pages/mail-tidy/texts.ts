// The mail tidy page's texts, Chinese and English halves of one shape (combined into
// `uiDictionary` as its section "tidy"). Templates are functions of their values.

export type TidyStep = "relabel" | "analyze" | "group";

export const tidyZh = {
  menu: "邮件整理",
  title: "邮件整理",
  intro: "整理所选时间范围内的邮件。邮箱里有、本地还没有的邮件，会先同步到本地再整理。人手改过分类的邮件不会被覆盖。",
  rangeNote: "选“最近 30 天”，只会同步和整理 30 天内的邮件，更早的邮件不动。",
  forbidden: "只有团队管理者可以整理邮件。",
  notEnabled: "还没启用「智能分类」应用，先在应用中心启用后再来整理。",
  loadFailed: "读取失败，请稍后重试",
  loading: "正在读取…",
  retry: "重试",
  rangeTitle: "时间范围",
  days: { "30": "最近 30 天", "90": "最近 90 天", all: "全部" } as Record<"30" | "90" | "all", string>,
  mailboxes: "邮箱",
  allMailboxes: "全部邮箱",
  untaggedOnly: "只整理未分类的邮件",
  stepsTitle: "整理内容",
  steps: {
    relabel: { title: "按现有分类重新分类", note: "用现有分类库重新判断，没把握的保持原分类，不花 AI 额度" },
    analyze: { title: "补全 AI 摘要、重要性", note: "把没分析成功、一直排队没分析的邮件重新交给 AI 分析" },
    group: { title: "把同一件事的邮件归到一起", note: "按现在的规则重新认领待办邮件，已完成的工作不动" },
  } as Record<TidyStep, { title: string; note: string }>,
  estimateTotal: (n: number) => `将处理 ${n} 封邮件`,
  estimateFetchedTotal: (n: number) => `本地已有的邮件将处理 ${n} 封`,
  estimateScope: (scope: number, manual: number) =>
    manual > 0 ? `范围内共 ${scope} 封，其中 ${manual} 封人手改过分类，不会重新分类` : `范围内共 ${scope} 封`,
  remoteChecking: "正在查看邮箱里有多少邮件本地还没有…",
  remoteFailed: "暂时查不到邮箱里的情况，开始后仍会尝试同步",
  remoteMissing: (n: number, date: string, aiSteps: boolean) =>
    `邮箱里有 ${n} 封邮件本地还没有${date === "" ? "" : `（最早 ${date}）`}，开始后先同步到本地再整理` +
    (aiSteps ? "" : "；这些邮件只按分类库分类，不做 AI 分析，在收件箱里显示“未分析”"),
  remoteUnreachable: (n: number) => `${n} 个邮箱连不上，未计入`,
  remoteTimedOut: (n: number) => `${n} 个邮箱没能及时查到数量，开始后仍会尝试同步`,
  lineJoin: "；",
  listJoin: "、",
  estimating: "正在估算…",
  estimateUnavailable: (n: number) => `其中 ${n} 封所在邮箱已暂停或连不上，这部分不会归到一起`,
  estimateLong: "封数较多，可能要几十分钟甚至更久，可以离开页面，任务会继续。",
  estimateZero: "范围内没有可整理的邮件",
  estimateWaiting: (n: number) =>
    `另有 ${n} 封还在等 AI 分析，分析完成后才能重新分类。长时间不动，请检查 AI 初筛是否已开启`,
  analyzeNotice: (personal: boolean): string =>
    personal
      ? "补全后，被判为需要处理的邮件会像新邮件一样进入待办，成为工作列表里的工作。"
      : "补全后，被判为需要处理的邮件会像新邮件一样进入待办，并按邮件工作流派单、通知负责人。",
  busyHint: "正在整理中，完成或取消后才能开始下一次",
  busyGroupHint: "上一次整理排给后台的“归到一起”还没处理完，完成后才能开始下一次",
  stepsLine: (titles: string) => `整理内容：${titles}`,
  start: "开始整理",
  starting: "正在开始…",
  confirmTitle: "开始整理",
  confirmAction: "开始",
  confirmMessage: (fetchCount: number, aiEmails: number, personal: boolean, uncountedRemote: boolean) =>
    (fetchCount > 0 ? `将先同步约 ${fetchCount} 封更早的邮件，并像新邮件一样交给 AI 分析。` : "") +
    (uncountedRemote ? "邮箱里有多少邮件本地还没有，暂时没查到。开始后会先同步更早的邮件，并像新邮件一样交给 AI 分析。" : "") +
    (aiEmails > 0 ? `将有 ${aiEmails} 封邮件重新交给 AI 分析。` : "") +
    "分析后被判为需要处理的邮件会进入待办" +
    (personal ? "，成为工作列表里的工作" : "，并按邮件工作流派单、通知负责人") +
    "。",
  fetchTitle: "同步更早的邮件",
  fetching: (taken: number, planned: number) => `同步更早的邮件：已同步 ${taken} / ${planned} 封`,
  analyzing: (analysed: number, fetched: number) => `等待 AI 分析刚同步到本地的邮件：已分析 ${analysed} / ${fetched} 封`,
  running: "整理中",
  paused: "已暂停",
  done: "整理完成",
  cancelled: "已取消",
  processed: (processed: number, total: number) => `已整理 ${processed} / ${total} 封`,
  remaining: (left: string) => `预计还要 ${left}`,
  minutes: (n: number) => `${n} 分钟`,
  seconds: "不到 1 分钟",
  pause: "暂停",
  resume: "继续",
  cancel: "取消整理",
  groupTitle: "归到一起",
  groupCounts: (total: number, completed: number, pending: number, failed: number) =>
    `共 ${total} 封，已完成 ${completed} 封，待处理 ${pending} 封` + (failed > 0 ? `，失败 ${failed} 封` : ""),
  groupWorkingTitle: "后台处理中",
  groupWorking: "后台处理中，可以离开页面，回来接着看",
  groupDoneWithFailed: "后台处理结束，有失败",
  groupCancelled: (n: number) => `${n} 封被取消，未处理`,
  groupStale: "进度暂未更新，显示的是上次的数字",
  groupDisabled: "桌面端后台处理没有开启，待处理的邮件会一直排着，请先开启 AI 初筛",
  groupControlsNote: "暂停或取消整理只停止继续排队，已排给后台的会继续处理",
  groupViewFailed: (n: number) => `查看失败的 ${n} 封邮件`,
  queuedAnalysis: (n: number) => `已交给 AI 重新分析 ${n} 封，分析结果会陆续出现在收件箱`,
  fetchedLine: (n: number, aiSteps: boolean) =>
    aiSteps
      ? `同步了 ${n} 封更早的邮件，已完成 AI 分析，并按分类库自动分类`
      : `同步了 ${n} 封更早的邮件，只按分类库分类，没做 AI 分析，在收件箱里显示“未分析”`,
  fetchFailedLine: (n: number) => `${n} 个邮箱连不上，没能同步`,
  retryPrevious: (changed: number, failed: number) => `上一次整理：分类变了 ${changed} 封，失败 ${failed} 封`,
  resultLine: { inRange: "范围内共 ", changed: " 封，分类变了 ", failed: " 封，失败 ", end: " 封" },
  inboxFilterProcessed: (n: number) => `在收件箱查看整理范围内的 ${n} 封邮件`,
  progressLabel: "整理进度",
  inboxFilterChanged: (n: number) => `在收件箱查看分类变化的 ${n} 封邮件`,
  inboxFilterFailed: (n: number) => `在收件箱查看失败的 ${n} 封邮件`,
  detail: (unmatched: number, skippedManual: number, unavailable: number) =>
    [
      unmatched > 0 ? `${unmatched} 封没有把握，保持原分类` : "",
      skippedManual > 0 ? `${skippedManual} 封人手改过分类，已跳过` : "",
      unavailable > 0 ? `${unavailable} 封所在邮箱已暂停或连不上，未归到一起` : "",
    ]
      .filter((part) => part !== "")
      .join("；"),
  retryFailed: (n: number) => `重试失败的（${n}）`,
  newRun: "新的整理",
  actionFailed: "操作失败，请稍后重试",
  close: "关闭",
  finishedAt: (time: string) => `结束于 ${time}`,
  goInbox: "去收件箱看看",
};

export type TidyTexts = typeof tidyZh;

export const tidyEn: TidyTexts = {
  menu: "Mail tidy",
  title: "Mail tidy",
  intro:
    "Tidies the mail in the time range you pick. Mail that is in your mailbox but not on this computer yet is synced here first, then tidied. Categories you set by hand are never overwritten.",
  rangeNote: "“Last 30 days” only syncs and tidies mail from the last 30 days. Older mail is left alone.",
  forbidden: "Only team managers can tidy mail.",
  notEnabled: "Smart categories is not enabled. Enable it in the app center first.",
  loadFailed: "Could not load. Please try again later",
  loading: "Loading…",
  retry: "Retry",
  rangeTitle: "Time range",
  days: { "30": "Last 30 days", "90": "Last 90 days", all: "All" },
  mailboxes: "Mailboxes",
  allMailboxes: "All mailboxes",
  untaggedOnly: "Only uncategorized emails",
  stepsTitle: "What to tidy",
  steps: {
    relabel: {
      title: "Re-categorize with current categories",
      note: "Re-judge with your category library; unsure ones keep their category. Uses no AI quota",
    },
    analyze: {
      title: "Fill in AI summary and importance",
      note: "Send emails that failed or never got analyzed (including ones stuck in the queue) to AI",
    },
    group: {
      title: "Group emails about the same matter",
      note: "Re-claim open emails with the current rules. Finished work is untouched",
    },
  },
  estimateTotal: (n) => `${n} emails will be processed`,
  estimateFetchedTotal: (n) => `${n} of the emails already on this computer will be processed`,
  estimateScope: (scope, manual) =>
    manual > 0 ? `${scope} emails in range; ${manual} were categorized by hand and will be skipped` : `${scope} emails in range`,
  remoteChecking: "Checking how much mail is in your mailbox but not on this computer…",
  remoteFailed: "Could not check your mailbox right now. Syncing will still be attempted after you start",
  remoteMissing: (n, date, aiSteps) =>
    `${n} emails in your mailbox are not on this computer yet${date === "" ? "" : ` (earliest ${date})`} and will be synced here first, then tidied` +
    (aiSteps ? "" : "; they are only categorized with your category library, with no AI analysis, so the inbox shows them as “Not analyzed”"),
  remoteUnreachable: (n) => `${n} mailboxes could not be reached and are not counted`,
  remoteTimedOut: (n) => `${n} mailboxes did not return a count in time. Syncing will still be attempted after you start`,
  lineJoin: "; ",
  listJoin: ", ",
  estimating: "Estimating…",
  estimateUnavailable: (n) => `${n} are in paused or unreachable mailboxes and will not be grouped`,
  estimateLong: "This is a lot of mail and may take a long while. You can leave this page; it keeps running.",
  estimateZero: "No emails to tidy in this range",
  estimateWaiting: (n) =>
    `${n} more are still waiting for AI analysis and can be re-categorized once it finishes. If they stay stuck, check that AI screening is on`,
  analyzeNotice: (personal) =>
    personal
      ? "After re-analysis, emails judged as needing action enter the to-do list as work items, like new mail."
      : "After re-analysis, emails judged as needing action enter the to-do list and are assigned and notified by the mail workflow, like new mail.",
  busyHint: "A tidy is in progress. You can start another after it finishes or is cancelled",
  busyGroupHint: "The previous tidy still has grouping running in the background. You can start another when it finishes",
  stepsLine: (titles) => `Tidying: ${titles}`,
  start: "Start tidying",
  starting: "Starting…",
  confirmTitle: "Start tidying",
  confirmAction: "start",
  confirmMessage: (fetchCount, aiEmails, personal, uncountedRemote) =>
    (fetchCount > 0 ? `About ${fetchCount} older emails will be synced first and analyzed by AI like new mail. ` : "") +
    (uncountedRemote
      ? "We could not check how many emails are not on this computer yet. Older emails will be synced first and analyzed by AI like new mail. "
      : "") +
    (aiEmails > 0 ? `${aiEmails} emails will be sent to AI again. ` : "") +
    "Emails judged as needing action enter the to-do list" +
    (personal ? " as work items" : " and are assigned and notified by the mail workflow") +
    ".",
  fetchTitle: "Syncing older mail",
  fetching: (taken, planned) => `Syncing older mail: ${taken} / ${planned} synced`,
  analyzing: (analysed, fetched) => `Waiting for AI to analyze the mail just synced: ${analysed} / ${fetched} analyzed`,
  running: "Tidying",
  paused: "Paused",
  done: "Done",
  cancelled: "Cancelled",
  processed: (processed, total) => `${processed} / ${total} emails tidied`,
  remaining: (left) => `about ${left} left`,
  minutes: (n) => `${n} min`,
  seconds: "under a minute",
  pause: "Pause",
  resume: "Resume",
  cancel: "Cancel",
  groupTitle: "Grouping",
  groupCounts: (total, completed, pending, failed) =>
    `${total} in total, ${completed} done, ${pending} pending` + (failed > 0 ? `, ${failed} failed` : ""),
  groupWorkingTitle: "Processing in the background",
  groupWorking: "Processing in the background. You can leave this page and check back",
  groupDoneWithFailed: "Background processing finished with failures",
  groupCancelled: (n) => `${n} cancelled and not processed`,
  groupStale: "Progress could not be refreshed; showing the last numbers",
  groupDisabled: "Background processing is off on this computer, so pending emails stay queued. Turn on AI screening first",
  groupControlsNote: "Pausing or cancelling the tidy only stops queuing more; emails already queued continue in the background",
  groupViewFailed: (n) => `Open the ${n} failed emails`,
  queuedAnalysis: (n) => `${n} sent to AI again; results will appear in the inbox`,
  fetchedLine: (n, aiSteps) =>
    aiSteps
      ? `Synced ${n} older emails, analyzed them with AI and categorized them with your category library`
      : `Synced ${n} older emails and only categorized them with your category library, with no AI analysis; the inbox shows them as “Not analyzed”`,
  fetchFailedLine: (n) => `${n} mailboxes could not be reached, nothing synced`,
  retryPrevious: (changed, failed) => `Previous run: category changed on ${changed}, ${failed} failed`,
  resultLine: { inRange: "", changed: " emails in range, category changed on ", failed: ", ", end: " failed" },
  inboxFilterProcessed: (n) => `Open the ${n} emails in the tidy range in the inbox`,
  progressLabel: "Tidy progress",
  inboxFilterChanged: (n) => `Open the ${n} emails whose category changed in the inbox`,
  inboxFilterFailed: (n) => `Open the ${n} failed emails in the inbox`,
  detail: (unmatched, skippedManual, unavailable) =>
    [
      unmatched > 0 ? `${unmatched} unsure, kept as is` : "",
      skippedManual > 0 ? `${skippedManual} edited by hand, skipped` : "",
      unavailable > 0 ? `${unavailable} in paused or unreachable mailboxes, not grouped` : "",
    ]
      .filter((part) => part !== "")
      .join("; "),
  retryFailed: (n) => `Retry failed（${n}）`,
  newRun: "New tidy",
  actionFailed: "That did not work. Please try again later",
  close: "Close",
  finishedAt: (time) => `Finished ${time}`,
  goInbox: "Open inbox",
};
