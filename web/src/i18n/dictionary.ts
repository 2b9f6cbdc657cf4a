import type { Language } from "../bridge/language";
import { mailboxesEn, mailboxesZh } from "../pages/mailboxes/texts";

// The page's texts: one half per language, both of the same shape. Every view takes the half of
// the current language. Texts that carry a value are functions of it.

const zh = {
  productName: "Corvane",
  auth: {
    login: {
      title: "登录到工作台",
      subtitle: "使用第三方账号或邮箱验证码安全登录，无需设置或记忆密码。",
      signupTip: "没有账号的话，登录即注册",
    },
    legal: {
      agreeBefore: "我已阅读并同意 ",
      terms: "服务条款",
      agreeAnd: " 和 ",
      privacy: "隐私政策",
      hint: "请先阅读并同意",
    },
    emailLogin: {
      title: "邮箱验证码登录",
      memberDescription: "已接受邀请的成员可使用邮箱验证码再次登录。",
      email: "邮箱",
      code: "6 位验证码",
      sendCode: "发送验证码",
      sending: "正在发送…",
      sent: "验证码已发送，请检查邮箱",
      sendFailed: "验证码发送失败",
      verifyLogin: "验证并登录",
      verifying: "正在验证…",
      loginFailed: "验证码登录失败",
      resend: "重新发送验证码",
      codeNote: "验证码 10 分钟内有效，连续输错 5 次后失效。",
    },
  },
  shell: {
    profile: {
      menu: "我的信息",
      title: "我的信息",
      name: "姓名",
      email: "登录邮箱",
      emailHint: "登录邮箱不能修改",
      save: "保存",
      saving: "保存中…",
      loadFailed: "读取我的信息失败",
      saveFailed: "保存姓名失败",
      close: "关闭",
    },
    frame: {
      defaultUserName: "Orvia 用户",
      accountMenu: "账号菜单",
      navigation: "导航",
      signOut: "退出登录",
      language: "语言",
      loading: "正在加载…",
      loadFailed: "读取账号信息失败",
      retry: "重试",
      toSignIn: "正在前往登录…",
      dismiss: "关闭",
    },
    confirm: {
      title: (action: string) => `确定要${action}吗？`,
      cancel: "取消",
      close: "关闭",
    },
  },
  about: {
    menu: "关于",
    title: "Corvane",
    version: (version: string) => `版本 ${version}`,
    close: "关闭",
    autostartTitle: "开机时自动启动",
    autostartHint: "开机后在后台收邮件、提醒到期工作",
    logsTitle: "日志",
    logsHint: "遇到问题时上传给我们，便于排查",
    upload: "上传日志",
    uploading: "正在上传…",
    uploaded: (reference: string) => (reference ? `已上传，编号 ${reference}` : "已上传"),
    save: "改为保存到本机",
    saving: "正在保存…",
    saved: "已保存到“下载”文件夹，可以发给我们",
  },
  update: {
    readyTitle: (version: string) => `新版本 ${version} 已准备好，重启即可更新`,
    restart: "立即重启",
    restarting: "正在重启…",
    sending: "正在发送邮件…",
    checking: "正在检查新版本…",
    downloading: (version: string, percent: number | null) =>
      `正在下载新版本 ${version}${percent === null ? "…" : `（${percent}%）`}`,
    failed: (error: string) => `检查或下载失败：${error}`,
    unreachable: "暂时连不上更新服务器，请稍后再试",
    notConfigured: "这个安装包没有配置自动升级，请联系管理员获取新的安装包。",
    updates: "软件更新",
    updatesHint: "新版本会在后台下载，重启即可更新",
    check: "检查更新",
    upToDate: "已经是最新版本",
  },
  mailboxes: mailboxesZh,
};

// The shape both halves share: the same keys, any text.
type Shape<T> = T extends string
  ? string
  : T extends (...args: never[]) => unknown
    ? T
    : { [K in keyof T]: Shape<T[K]> };
export type UiTexts = Shape<typeof zh>;

const en: UiTexts = {
  productName: "Corvane",
  auth: {
    login: {
      title: "Log in to your workspace",
      subtitle: "Use a social account or business email code. No password to set or remember.",
      signupTip: "No account? Signing in creates one.",
    },
    legal: {
      agreeBefore: "I have read and agree to the ",
      terms: "Terms of Service",
      agreeAnd: " and ",
      privacy: "Privacy Policy",
      hint: "Please read and agree first",
    },
    emailLogin: {
      title: "Email code sign-in",
      memberDescription: "Members who have accepted an invitation can sign in again with an email code.",
      email: "Email",
      code: "6-digit code",
      sendCode: "Send verification code",
      sending: "Sending…",
      sent: "Verification code sent. Check your email.",
      sendFailed: "Could not send the verification code",
      verifyLogin: "Verify and log in",
      verifying: "Verifying…",
      loginFailed: "Could not sign in with the verification code",
      resend: "Resend verification code",
      codeNote: "The code is valid for 10 minutes and expires after 5 incorrect attempts.",
    },
  },
  shell: {
    profile: {
      menu: "My info",
      title: "My info",
      name: "Name",
      email: "Sign-in email",
      emailHint: "The sign-in email can't be changed",
      save: "Save",
      saving: "Saving…",
      loadFailed: "Couldn't load your info",
      saveFailed: "Couldn't save your name",
      close: "Close",
    },
    frame: {
      defaultUserName: "Orvia user",
      accountMenu: "Account menu",
      navigation: "Navigation",
      signOut: "Sign out",
      language: "Language",
      loading: "Loading…",
      loadFailed: "Couldn't load your account",
      retry: "Retry",
      toSignIn: "Taking you to sign-in…",
      dismiss: "Close",
    },
    confirm: {
      title: (action) => `${action}?`,
      cancel: "Cancel",
      close: "Close",
    },
  },
  about: {
    menu: "About",
    title: "Corvane",
    version: (version) => `Version ${version}`,
    close: "Close",
    autostartTitle: "Open at login",
    autostartHint: "Get mail and work reminders in the background",
    logsTitle: "Logs",
    logsHint: "Send them to us when something goes wrong",
    upload: "Upload logs",
    uploading: "Uploading…",
    uploaded: (reference) => (reference ? `Uploaded · ID ${reference}` : "Uploaded"),
    save: "Save to this computer instead",
    saving: "Saving…",
    saved: "Saved to your Downloads folder. You can send it to us.",
  },
  update: {
    readyTitle: (version) => `Version ${version} is ready. Restart to update.`,
    restart: "Restart now",
    restarting: "Restarting…",
    sending: "Sending mail…",
    checking: "Checking for updates…",
    downloading: (version, percent) => `Downloading ${version}${percent === null ? "…" : ` (${percent}%)`}`,
    failed: (error) => `Update failed: ${error}`,
    unreachable: "Couldn't reach the update server. Try again later.",
    notConfigured: "Auto-update is not set up in this build. Ask your admin for a new installer.",
    updates: "Software update",
    updatesHint: "Updates download in the background. Restart to apply.",
    check: "Check for updates",
    upToDate: "You're up to date",
  },
  mailboxes: mailboxesEn,
};

export const uiDictionary: Record<Language, UiTexts> = { zh, en };
