// Works of the built-in apps and how they are shown: the kit's views (test/app-works.test.ts) and
// the page's reply presenter (web/src/pages/works/appWorks.test.ts) run the same rows, so the
// page shows a bill or a trip exactly as the kit does. `suggests` is the close suggestion the page
// adds from the presentation (the kit keeps its own on the stored work).

export interface AppWorkCase {
  name: string;
  appId: "bills" | "trips";
  lang: "zh" | "en";
  title: string;
  fields: Record<string, unknown>;
  want: {
    title: string;
    nextStep: string | null;
    doneLabel: string | null;
    facts: { field: string; label: string; value: string }[];
  };
  suggests: string | null;
}

export const appWorkCases: AppWorkCase[] = [
  {
    name: "a bill of no known bank and no card number",
    appId: "bills",
    lang: "zh",
    title: "本期账单",
    fields: { mailType: "statement", bank: "somebank", amountDue: [{ amount: 320.5, currency: "cny" }], dueDate: "2026-12-20" },
    want: {
      title: "somebank 信用卡账单",
      nextStep: "还款 ¥320.50，12 月 20 日前",
      doneLabel: "已还款",
      facts: [
        { field: "notice", label: "提示", value: "没认出是哪张卡哪一期，同一期的邮件可能分成几项" },
        { field: "bank", label: "银行", value: "somebank" },
        { field: "amountDue", label: "应还金额", value: "¥320.50" },
        { field: "dueDate", label: "最后还款日", value: "12 月 20 日" },
      ],
    },
    suggests: null,
  },
  {
    name: "a full statement in English, fields that do not fit dropped",
    appId: "bills",
    lang: "en",
    title: "招商银行信用卡电子账单",
    fields: {
      mailType: "statement",
      bank: "cmb",
      last4: "7890",
      period: "2026-11",
      amountDue: [{ amount: 1234.5, currency: "CNY" }],
      minimumDue: [{ amount: 123, currency: "CNY" }, { amount: "5", currency: "USD" }],
      dueDate: "2026-12-20",
      paidOn: "2026-02-30",
      extra: "not a bill field",
    },
    want: {
      title: "CMB card ending 7890 · Nov statement",
      nextStep: "Pay ¥1,234.50 by Dec 20",
      doneLabel: "Paid",
      facts: [
        { field: "bank", label: "Bank", value: "CMB" },
        { field: "last4", label: "Card ending", value: "7890" },
        { field: "period", label: "Statement period", value: "Nov 2026" },
        { field: "amountDue", label: "Amount due", value: "¥1,234.50" },
        { field: "minimumDue", label: "Minimum payment", value: "¥123" },
        { field: "dueDate", label: "Payment due date", value: "Dec 20" },
      ],
    },
    suggests: null,
  },
  {
    name: "a cancelled flight",
    appId: "trips",
    lang: "zh",
    title: "航班取消通知",
    fields: { mailType: "cancelled", airline: "ca", flightNumber: "CA1234", date: "2026-12-24", origin: "北京", destination: "上海" },
    want: {
      title: "国航 CA1234 · 12 月 24 日 北京→上海",
      nextStep: "航班已取消",
      doneLabel: "已出行",
      facts: [
        { field: "airline", label: "航司", value: "国航" },
        { field: "flightNumber", label: "航班号", value: "CA1234" },
        { field: "date", label: "出发日", value: "12 月 24 日" },
        { field: "origin", label: "出发地", value: "北京" },
        { field: "destination", label: "到达地", value: "上海" },
      ],
    },
    suggests: "航班已取消",
  },
];
