// The setup guide's texts and those of the frame's progress widgets, Chinese and English halves
// of one shape. They join the onboarding labels page's texts in the dictionary's one section
// "onboarding", under "guide". English counts go through `countedEn`: "1 mailbox", "2 mailboxes".
import { countedEn } from "../../i18n/plural";
import { onboardingEn as labelsEn, onboardingZh as labelsZh } from "./labels/texts";

export const guideZh = {
  title: "开通向导",
  cardNext: (step: string) => `下一步：${step}`,
  loading: "正在读取开通进度…",
  loadFailed: "开通进度读取失败，请稍后再试",
  state: { done: "已完成", next: "下一步", todo: "去设置" },
  continueTo: (step: string) => `继续：${step}`,
  optionalTitle: "需要时再开启",
  optionalText: "这些能力不影响基础分类和派单，可以稍后配置。",
  personalCompleteTitle: "基础能力已全部开启",
  personalCompleteText: "新邮件会自动分类，需要你处理的会整理成工作。",
  personalCompleteLink: "进入工作台",
  teamCompleteTitle: "团队已经配置好",
  teamCompleteManagerText: "新邮件会生成团队工作，没命中规则的进「未指派」，成员认领或由你指派。",
  teamCompleteMemberText: "你已经认领过工作了。之后新的工作会出现在「我的」里。",
  teamCompleteLink: "进入团队工作",
  mailboxConnectedTitle: "邮箱已连接",
  mailboxConnectedText: "下一步让 AI 根据你的邮件归纳分类。邮件正在同步，需要几分钟。",
  // Not the guide's own words: how the widgets name themselves to assistive technology.
  progressLabel: "开通进度",
  titles: {
    general: { mailbox: "连接邮箱", labels: "智能分类", notifications: "配置通知渠道" } as Record<string, string>,
    team: { mailbox: "接入团队邮箱", labels: "智能分类", members: "邀请成员", claim: "认领第一项工作" } as Record<
      string,
      string
    >,
  },
  // Each step's detail lines by case; `stepDetail` picks the case from the facts.
  details: {
    general: {
      mailbox: {
        none: "接入 Gmail、Microsoft 365 或 IMAP 邮箱",
        errors: (mailboxes: number, errors: number) => `已连接 ${mailboxes} 个邮箱，其中 ${errors} 个需要处理`,
      },
      labels: {
        synced: (synced: number) => `已同步 ${synced} 封邮件，可以让 AI 归纳分类`,
        empty: "连接邮箱后，AI 会根据真实邮件归纳分类",
      },
      notifications: { none: "接入常用 IM 工具，派单时私聊通知负责人" },
    },
    team: {
      mailbox: {
        none: "在「团队管理」里接入团队邮箱，邮件里需要处理的事会进到团队工作里",
        errors: (mailboxes: number, errors: number) => `已接入 ${mailboxes} 个邮箱，其中 ${errors} 个需要处理`,
      },
      labels: {
        mailboxes: "让 AI 根据团队邮件归纳分类，新邮件才能按类型自动指派",
        empty: "接入团队邮箱后，AI 会根据真实邮件归纳分类",
      },
      members: { alone: "可选：在「团队管理」里把同事加进来，才能把工作交给他们" },
      claim: {
        waiting: (unassigned: number) => `「未指派」里有 ${unassigned} 项工作在等人认领，点开一项，选「认领」`,
        empty: "「未指派」里暂时没有工作，有新邮件进来后会出现在这里",
      },
    },
  },
};

export type GuideTexts = typeof guideZh;

export const guideEn: GuideTexts = {
  title: "Setup guide",
  cardNext: (step) => `Next: ${step}`,
  loading: "Loading setup progress…",
  loadFailed: "Couldn't load setup progress. Please try again later.",
  state: { done: "Done", next: "Next", todo: "Set up" },
  continueTo: (step) => `Continue: ${step}`,
  optionalTitle: "Turn on when needed",
  optionalText: "These don't affect basic categorizing and assignment. You can set them up later.",
  personalCompleteTitle: "You're all set",
  personalCompleteText: "New mail is categorized automatically, and anything you need to handle becomes a task.",
  personalCompleteLink: "Open Work list",
  teamCompleteTitle: "The team is set up",
  teamCompleteManagerText:
    "New mail creates team work. Anything that matches no rule goes to Unassigned, for members to claim or for you to assign.",
  teamCompleteMemberText: "You've claimed work already. New tasks will show up under Mine.",
  teamCompleteLink: "Go to team work",
  mailboxConnectedTitle: "Mailbox connected",
  mailboxConnectedText: "Next, let AI suggest categories from your mail. Mail is syncing and takes a few minutes.",
  progressLabel: "Setup progress",
  titles: {
    general: { mailbox: "Connect a mailbox", labels: "Smart categories", notifications: "Set up notifications" },
    team: {
      mailbox: "Connect the team mailbox",
      labels: "Smart categories",
      members: "Invite members",
      claim: "Claim your first task",
    },
  },
  details: {
    general: {
      mailbox: {
        none: "Connect Gmail, Microsoft 365 or a company IMAP mailbox",
        errors: (mailboxes, errors) =>
          `${countedEn(mailboxes, "mailbox", "mailboxes")} connected, ${errors} need attention`,
      },
      labels: {
        synced: (synced) => `${countedEn(synced, "email", "emails")} synced — let AI suggest categories`,
        empty: "Once a mailbox is connected, AI suggests categories from real mail",
      },
      notifications: { none: "Connect your team's IM to message owners when mail is assigned" },
    },
    team: {
      mailbox: {
        none: "Connect the team mailbox under Team management; mail that needs action becomes team work",
        errors: (mailboxes, errors) =>
          `${countedEn(mailboxes, "mailbox", "mailboxes")} connected, ${errors} need attention`,
      },
      labels: {
        mailboxes: "Let AI suggest categories from the team's mail so new mail can be assigned by type",
        empty: "After you connect the team mailbox, AI suggests categories from real mail",
      },
      members: { alone: "Optional: add teammates under Team management so you can hand work to them" },
      claim: {
        waiting: (unassigned) =>
          `${countedEn(unassigned, "task", "tasks")} in Unassigned waiting to be claimed. Open one and choose Claim`,
        empty: "Nothing in Unassigned yet. New work shows up here once mail arrives",
      },
    },
  },
};

// The dictionary's section "onboarding": the labels page's texts with the guide's beside them.
export const onboardingZh = { ...labelsZh, guide: guideZh };
export const onboardingEn: typeof onboardingZh = { ...labelsEn, guide: guideEn };
