// The onboarding labels page's texts, Chinese and English halves of one shape (combined into
// `uiDictionary` as its section "onboarding"). English counts go through `countedEn`, so "1 email"
// and "3 emails" read right.
import { countedEn } from "../../../i18n/plural";

export const onboardingZh = {
  title: "智能分类",
  subtitle: "AI 先读你的真实邮件，归纳出分类建议，由你确认后再给邮件打分类",
  backToGuide: "返回开通向导",
  backToLabels: "返回智能分类",
  loading: "正在读取分类",
  loadFailed: "读取失败，请刷新页面重试",
  retry: "重试",
  appOffTitle: "智能分类应用还没启用",
  appOffText: "AI 归纳分类和给邮件打分类都由「智能分类」应用完成，请先在应用中心启用。",
  appOffLink: "去应用中心启用",
  noMailTitle: "还没有邮件",
  noMailText: "先连接邮箱，等邮件同步进来后，AI 才能根据真实邮件归纳分类。",
  connectMailbox: "去连接邮箱",
  introTitle: (n: number) => `已同步 ${n} 封邮件，还没有你自己的分类`,
  introText: (n: number) => `AI 会读最近 ${n} 封邮件的发件人、主题和摘要，按你的业务归纳出分类建议，你确认后才会生效。`,
  requirementsLabel: "分类要求（选填）",
  requirementsPlaceholder: "例如：按客户分；广告和订阅不用单独建分类；财务相关分成付款和对账",
  suggest: "让 AI 归纳分类",
  suggestFailed: "AI 没能归纳出分类，请稍后再试",
  analyzingTitle: (n: number) => `AI 正在阅读 ${n} 封样本邮件`,
  stepRead: "读取样本邮件",
  stepGroup: "按业务事项归纳分类",
  stepDescribe: "为每个分类写说明",
  reading: "正在阅读：",
  waited: (t: number) => `已等待 ${t} 秒，通常需要 20–30 秒`,
  waitedLong: (t: number) => `已等待 ${t} 秒，比平时慢一些，请再稍等，不要关闭页面`,
  appliedBanner: (n: number) => `已按 AI 方案调整 ${n} 处，请检查后再确认。`,
  foundBanner: (n: number, k: number) =>
    `AI 从 ${n} 封样本里归纳出 ${k} 个分类。可以改名、改说明、取消勾选或新增；说明会交给 AI 作为打分类的依据。`,
  adjust: "调整分类",
  deselect: "取消选择",
  select: "选择",
  namePlaceholder: "分类名",
  editName: "修改分类名",
  sampleChip: (count: number, p: number) => `样本中 ${count} 封 · ${p}%`,
  remove: "删除",
  descriptionPlaceholder: "告诉 AI 什么样的邮件属于这个分类",
  addCategory: "新增分类",
  footer: (k: number, p: number) => `已选 ${k} 个分类，样本中约 ${p}% 的邮件能分进来；其余邮件不打分类。`,
  confirm: (k: number) => `确认 ${k} 个分类，开始整理邮件`,
  creating: "正在创建分类…",
  readOnlyNote: "这类邮件通常只需阅读，可以不为它配置派单",
  duplicateNames: "分类名有重复，请改一下",
  createFailed: (name: string) => `创建「${name}」失败`,
  adjustSubtitle: "AI 会结合当前建议和邮件样本给出方案，可以继续沟通，满意后应用到列表。",
  adjustNotice: "应用到列表后还能继续修改，点「确认」后才会创建分类。",
  adjustApply: (n: number) => `应用到列表（${n} 处）`,
  relabelTitle: "正在按新分类整理历史邮件",
  relabelFailed: "有一批邮件没整理成功",
  skip: "跳过，稍后再整理",
  relabelNote: "只更新分类，不改摘要、重要性和处理去向；你手动改过分类的邮件保持不变；历史邮件不会因此重新派单。",
  doneTitle: "分类已建立",
  doneSorted: (k: number, n: number) => `已按 ${k} 个分类整理 ${n} 封历史邮件，新邮件会自动打分类。`,
  doneExisting: (k: number) => `当前已有 ${k} 个分类，新邮件会自动打分类。`,
  inviteMembers: "下一步：邀请成员",
  adjustLink: "调整分类",
  relabelAgain: "按现有分类重新整理历史邮件",
};

export type OnboardingTexts = typeof onboardingZh;

const emails = (n: number) => countedEn(n, "email", "emails");
const categories = (n: number) => countedEn(n, "category", "categories");

export const onboardingEn: OnboardingTexts = {
  title: "Smart categories",
  subtitle: "AI reads your real mail and suggests categories. Nothing is applied until you confirm.",
  backToGuide: "Back to setup guide",
  backToLabels: "Back to smart categories",
  loading: "Loading categories",
  loadFailed: "Couldn't load. Refresh the page and try again.",
  retry: "Retry",
  appOffTitle: "Smart categories app is off",
  appOffText:
    "Suggesting categories and sorting mail into them are done by the Smart categories app. Turn it on in the app center first.",
  appOffLink: "Open app center",
  noMailTitle: "No mail yet",
  noMailText: "Connect a mailbox first. Once mail has synced, AI can suggest categories from it.",
  connectMailbox: "Connect a mailbox",
  introTitle: (n: number) => `${emails(n)} synced, no categories of your own yet`,
  introText: (n: number) =>
    `AI reads the sender, subject and summary of your latest ${emails(n)} and suggests categories for your business. They only take effect after you confirm.`,
  requirementsLabel: "Category requirements (optional)",
  requirementsPlaceholder:
    "For example: group by customer; no separate category for ads and newsletters; split finance into payments and reconciliation",
  suggest: "Let AI suggest categories",
  suggestFailed: "AI couldn't suggest categories. Please try again later.",
  analyzingTitle: (n: number) => `AI is reading ${countedEn(n, "sample email", "sample emails")}`,
  stepRead: "Read sample emails",
  stepGroup: "Group by business topic",
  stepDescribe: "Write a description for each category",
  reading: "Reading: ",
  waited: (t: number) => `${t}s elapsed. This usually takes 20–30 seconds.`,
  waitedLong: (t: number) => `${t}s elapsed. Taking longer than usual. Please keep this page open.`,
  appliedBanner: (n: number) => `Applied ${countedEn(n, "AI change", "AI changes")}. Check the list before confirming.`,
  foundBanner: (n: number, k: number) =>
    `AI found ${categories(k)} in ${countedEn(n, "sample email", "sample emails")}. Rename, edit, untick or add more — descriptions tell AI what belongs in each category.`,
  adjust: "Adjust categories",
  deselect: "Deselect",
  select: "Select",
  namePlaceholder: "Category name",
  editName: "Edit category name",
  sampleChip: (count: number, p: number) => `${count} in sample · ${p}%`,
  remove: "Remove",
  descriptionPlaceholder: "Tell AI which emails belong here",
  addCategory: "Add category",
  footer: (k: number, p: number) =>
    `${categories(k)} selected, covering about ${p}% of the sample. Other mail stays uncategorized.`,
  confirm: (k: number) => `Confirm ${categories(k)} and sort mail`,
  creating: "Creating categories…",
  readOnlyNote: "Mail like this is usually just read — you can skip setting up assignment for it",
  duplicateNames: "Two categories have the same name. Please rename one.",
  createFailed: (name: string) => `Couldn't create “${name}”`,
  adjustSubtitle:
    "AI uses the current suggestions and mail samples to propose changes. Keep chatting, then apply them to the list.",
  adjustNotice: "You can still edit after applying. Categories are only created when you confirm.",
  adjustApply: (n: number) => `Apply to list (${n})`,
  relabelTitle: "Sorting past mail into the new categories",
  relabelFailed: "A batch of mail couldn't be sorted",
  skip: "Skip for now",
  relabelNote:
    "Only categories change — summaries, importance and handling stay as they are. Mail you recategorized by hand is left alone, and past mail won't be reassigned.",
  doneTitle: "Categories created",
  doneSorted: (k: number, n: number) =>
    `${countedEn(n, "past email", "past emails")} sorted into ${categories(k)}. New mail is categorized automatically.`,
  doneExisting: (k: number) => `You have ${categories(k)}. New mail is categorized automatically.`,
  inviteMembers: "Next: Invite members",
  adjustLink: "Adjust categories",
  relabelAgain: "Re-sort past mail with current categories",
};

// The two texts of waiting for a connected mailbox's first mail: the page's own, by language.
export const syncingTexts = {
  zh: {
    title: "正在同步邮件",
    text: "邮箱已连接，邮件同步进来后就能开始，一般要几分钟。这个页面会自动刷新。",
  },
  en: {
    title: "Syncing your mail",
    text: "Your mailbox is connected. You can start once mail arrives, usually in a few minutes. This page refreshes itself.",
  },
};
