// The kit's fixed catalogue of apps, in the order the app centre lists them and the claim ranks
// the life apps.

import { type AppManifest, defineApp, type LocalText } from "./define";

const t = (zh: string, en: string): LocalText => ({ zh, en });

const smartInbox = defineApp({
  id: "smart-inbox",
  name: t("智能分类", "Smart categories"),
  description: t(
    "按你的业务建立分类，AI 自动给邮件分类、写摘要、判断优先级和待办。",
    "Set up categories for your business; AI labels each email, writes a summary and spots priority and to-dos.",
  ),
  category: "intelligence",
  icon: "Tags",
  color: "bg-emerald-50 text-emerald-700",
  status: "available",
  features: [
    t("AI 分类与摘要", "AI labels and summaries"),
    t("重要性和紧急性判断", "Importance and urgency"),
    t("个人已读与处理状态", "Personal read and handled state"),
  ],
  suitableFor: t("邮件多、想先看重要邮件的人", "Anyone with a busy inbox who wants to see what matters first"),
  entry: "/email-labels",
  routes: [],
  jobs: [{ type: "email_ai", afterDisable: "stop" }],
  tables: ["email_messages", "email_ai_jobs", "email_handling_events", "email_attachments"],
  api: ["/api/emails/*/analyze", "/api/ai/history"],
  disableNote: t(
    "停用后，新邮件不再自动分类，也不会进入邮件工作流和财务提取；收件箱照常可用，已分类的邮件不受影响。重新启用后会自动补分析最近 30 天里没分类的邮件，分析完照常进入邮件工作流。",
    "New mail won't be sorted or reach workflows and finance while this is off. The inbox keeps working and sorted mail is unchanged. Re-enabling automatically analyzes unsorted mail from the last 30 days, which then goes through workflows as usual.",
  ),
});

const importantSupervision = defineApp({
  id: "important-supervision",
  name: t("重要邮件督办", "Critical mail follow-up"),
  description: t(
    "持续追踪高风险、高影响邮件，直到负责人处理完成。",
    "Keeps chasing high-risk, high-impact mail until the owner has handled it.",
  ),
  category: "automation",
  icon: "BellRing",
  color: "bg-rose-50 text-rose-700",
  status: "coming",
  features: [t("P0/P1 即时提醒", "Instant P0/P1 alerts"), t("超时升级", "Escalation on timeout"), t("处理过程审计", "Handling audit trail")],
  suitableFor: t("管理层、值班团队和运营团队", "Management, on-call and operations teams"),
});

const finance = defineApp({
  id: "finance",
  name: t("财务邮件助手", "Finance assistant"),
  description: t(
    "识别账单、付款、发票和资金事件，形成财务任务闭环。",
    "Spots bills, payments, invoices and money movements and turns them into finance tasks.",
  ),
  category: "business",
  icon: "CircleDollarSign",
  color: "bg-amber-50 text-amber-700",
  status: "available",
  features: [
    t("金额与账户提取", "Amount and account extraction"),
    t("财务负责人规则", "Finance assignee rules"),
    t("附件和回单分析", "Attachment and receipt analysis"),
  ],
  suitableFor: t("财务、出纳和预算负责人", "Finance, treasury and budget owners"),
  routes: ["/finance"],
  jobs: [{ type: "finance_ingestion", afterDisable: "finish" }],
  tables: [
    "financial_events",
    "financial_event_tasks",
    "financial_event_activities",
    "finance_assignment_rules",
    "finance_dispatch_assignments",
    "financial_data_sources",
    "financial_ingestion_records",
    "email_messages",
    "email_attachments",
    "email_read_states",
  ],
  requires: [
    {
      app: "smart-inbox",
      note: t(
        "财务事件从 AI 分拣过的邮件里识别，没开「智能分类」应用时新邮件不会被识别。",
        "Finance events come from AI-sorted mail; new mail won't be read while the Smart categories app is off.",
      ),
    },
  ],
  disableNote: t(
    "停用后，新邮件不再识别资金事件，外部数据源的推送会被拒收，财务页面和负责人配置打不开；已识别的资金信息在收件箱里照常显示，已派出的任务和逾期提醒照常进行。重新启用后只对新邮件生效。",
    "New mail won't be read for money events and pushes from external data sources are refused while this is off; finance pages and assignee rules can't be opened. Money info already found still shows in the inbox, and assigned tasks and overdue reminders carry on. Re-enabling only affects new mail.",
  ),
});

const coming = (
  id: string,
  name: LocalText,
  category: AppManifest["category"],
  icon: string,
  color: string,
  description: LocalText,
  features: LocalText[],
  suitableFor: LocalText,
): AppManifest => defineApp({ id, name, description, category, icon, color, status: "coming", features, suitableFor });

const invoice = coming(
  "invoice",
  t("发票与账单中心", "Invoices & bills"),
  "business",
  "ReceiptText",
  "bg-orange-50 text-orange-700",
  t("归集发票和账单邮件，识别金额、账期及异常费用。", "Collects invoice and bill mail and reads amounts, due dates and unusual charges."),
  [t("发票字段提取", "Invoice field extraction"), t("账期提醒", "Due date reminders"), t("费用异常检查", "Unusual charge checks")],
  t("应付、采购及成本管理团队", "Payables, purchasing and cost teams"),
);

const legal = coming(
  "legal",
  t("合同与法务助手", "Contracts & legal"),
  "business",
  "FileCheck2",
  "bg-sky-50 text-sky-700",
  t("识别合同、法律通知、合规要求和关键履约期限。", "Spots contracts, legal notices, compliance asks and key deadlines."),
  [t("合同邮件归档", "Contract mail archive"), t("义务与期限提取", "Obligation and deadline extraction"), t("法务人员分派", "Routing to legal staff")],
  t("法务、合规和采购团队", "Legal, compliance and purchasing teams"),
);

const security = coming(
  "security",
  t("安全风险中心", "Security alerts"),
  "business",
  "ShieldAlert",
  "bg-red-50 text-red-700",
  t(
    "聚合异常登录、安全告警和高危漏洞邮件，通知技术值班。",
    "Gathers suspicious sign-in, security alert and critical CVE mail and pages on-call.",
  ),
  [t("风险等级识别", "Risk level detection"), t("技术值班路由", "On-call routing"), t("安全事件升级", "Incident escalation")],
  t("安全、IT 和技术运维团队", "Security, IT and operations teams"),
);

const support = coming(
  "support",
  t("客户请求中心", "Customer requests"),
  "business",
  "Headphones",
  "bg-teal-50 text-teal-700",
  t("识别客户问题、投诉和回复要求，并分派给服务人员。", "Spots customer questions, complaints and reply deadlines and routes them to staff."),
  [t("客户意图识别", "Customer intent detection"), t("回复时限管理", "Reply deadline tracking"), t("处理结果回写", "Outcome write-back")],
  t("客服、客户成功和运营团队", "Support, success and operations teams"),
);

const digest = coming(
  "digest",
  t("邮件智能日报", "Daily mail digest"),
  "intelligence",
  "MailCheck",
  "bg-indigo-50 text-indigo-700",
  t("按团队生成重要邮件、待办、风险和处理进度摘要。", "Summarises key mail, to-dos, risks and progress for each team."),
  [t("每日摘要", "Daily summary"), t("待办与超时汇总", "To-do and overdue roll-up"), t("管理层风险概览", "Risk overview for managers")],
  t("团队负责人和管理者", "Team leads and executives"),
);

export const billsApp = defineApp({
  id: "bills",
  name: t("账单管家", "Bill Keeper"),
  description: t(
    "银行发来的信用卡账单自动变成待办：每张卡每期一项，金额和还款日写在卡片上，到期前提醒。",
    "Turns credit card statements from your bank into to-dos: one per card per period, with the amount and due date on the card and reminders before it's due.",
  ),
  category: "life",
  icon: "ReceiptText",
  color: "bg-emerald-50 text-emerald-700",
  status: "available",
  features: [
    t("金额与还款日提取", "Amount and due date extraction"),
    t("还款日前 3 天、1 天、当天和逾期提醒", "Reminders 3 days and 1 day before, on the day, and when overdue"),
    t("首页本月待还汇总", "Bills due this month on your home page"),
  ],
  suitableFor: t("有信用卡、想按时还款的个人", "Anyone with credit cards who wants to pay on time"),
  spaces: ["personal"],
  tables: ["email_messages", "email_attachments"],
  disableNote: t(
    "停用后，新的账单邮件不再变成账单待办，到点的提醒也不再发；已有的账单待办照常显示、可以手动关闭。重新启用后，最近 30 天的账单会再补一遍。",
    "New statements won't become bill to-dos and pending reminders won't be sent while this is off. Existing bill to-dos stay and can be closed by hand. Re-enabling picks up the last 30 days of statements again.",
  ),
});

export const tripsApp = defineApp({
  id: "trips",
  name: t("行程管家", "Trip Keeper"),
  description: t(
    "机票确认、改时间、换登机口、值机开放并成一项：摘要始终是最新状态，变化处高亮，出发前提醒。",
    "Merges flight confirmation, time changes, gate changes and check-in into one trip: the card always shows the latest, highlights what changed, and reminds you before departure.",
  ),
  category: "life",
  icon: "Plane",
  color: "bg-sky-50 text-sky-700",
  status: "available",
  features: [
    t("改时间、换登机口、值机并入同一项", "Time, gate and check-in updates merge into one trip"),
    t("变化处高亮，摘要只看最新一条", "Highlights changes; the summary stays on the latest"),
    t("出发前 1 天和当天提醒", "Reminders 1 day before and on departure day"),
  ],
  suitableFor: t("会坐飞机、不想翻一堆航司邮件的个人", "Anyone who flies and does not want to hunt through airline mail"),
  spaces: ["personal"],
  tables: ["email_messages", "email_attachments"],
  disableNote: t(
    "停用后，新的行程邮件不再变成行程待办，到点的提醒也不再发；已有的行程待办照常显示、可以手动关闭。重新启用后，最近 30 天的行程会再补一遍。",
    "New trip mail won't become trip to-dos and pending reminders won't be sent while this is off. Existing trip to-dos stay and can be closed by hand. Re-enabling picks up the last 30 days of trips again.",
  ),
});

export const allApps: readonly AppManifest[] = [
  smartInbox,
  importantSupervision,
  finance,
  invoice,
  legal,
  security,
  support,
  digest,
  billsApp,
  tripsApp,
];
