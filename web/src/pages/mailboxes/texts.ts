// The mailboxes page's texts, Chinese and English halves of one shape (combined into
// `uiDictionary` as its section "mailboxes").
import type { PresetId } from "./presets";

export interface ProviderStep {
  text: string;
  // A help link name of the preset (presets.ts) and the link's label.
  link?: string;
  linkLabel?: string;
}

export interface ProviderTexts {
  summary: string;
  secret?: string;
  hint?: string;
  steps: ProviderStep[];
}

const zhProviders: Record<PresetId, ProviderTexts> = {
  gmail: {
    summary: "Gmail 需要先开启两步验证，再生成应用专用密码。",
    secret: "应用专用密码",
    hint: "16 位字母，生成时只显示一次",
    steps: [
      {
        text: "开启 Google 账号的两步验证",
        link: "twoStep",
        linkLabel: "去开启",
      },
      {
        text: "生成一个应用专用密码，复制下来",
        link: "appPassword",
        linkLabel: "去生成",
      },
    ],
  },
  microsoft: { summary: "微软邮箱需要授权登录，暂不支持。", steps: [] },
  yahoo: {
    summary: "Yahoo 邮箱需要生成应用专用密码。",
    secret: "应用专用密码",
    steps: [
      {
        text: "在账号安全页生成应用专用密码",
        link: "appPassword",
        linkLabel: "去生成",
      },
      {
        text: "不清楚的话看 Yahoo 的说明",
        link: "help",
        linkLabel: "查看说明",
      },
    ],
  },
  aol: {
    summary: "AOL 邮箱需要生成应用专用密码。",
    secret: "应用专用密码",
    steps: [
      {
        text: "在账号安全页生成应用专用密码",
        link: "appPassword",
        linkLabel: "去生成",
      },
    ],
  },
  icloud: {
    summary: "iCloud 邮箱需要在 Apple 账户里生成 App 专用密码。",
    secret: "App 专用密码",
    hint: "格式如 xxxx-xxxx-xxxx-xxxx",
    steps: [
      {
        text: "登录 Apple 账户，在“登录与安全”里生成 App 专用密码",
        link: "appPassword",
        linkLabel: "去生成",
      },
      {
        text: "不清楚的话看 Apple 的说明",
        link: "help",
        linkLabel: "查看说明",
      },
    ],
  },
  zoho: {
    summary: "Zoho 邮箱需要先在设置里开启 IMAP；开了两步验证的用应用专用密码。",
    secret: "邮箱密码或应用专用密码",
    steps: [
      {
        text: "在 Zoho 邮箱设置里开启 IMAP 访问",
        link: "imap",
        linkLabel: "查看说明",
      },
      {
        text: "开了两步验证的话，生成应用专用密码",
        link: "appPassword",
        linkLabel: "去生成",
      },
    ],
  },
  fastmail: {
    summary: "Fastmail 需要生成应用专用密码。",
    secret: "应用专用密码",
    steps: [
      {
        text: "在设置的“隐私与安全”里新建应用密码，权限选 IMAP 和 SMTP",
        link: "appPassword",
        linkLabel: "去生成",
      },
    ],
  },
  gmx: {
    summary: "GMX 需要先在网页版设置里允许 POP3/IMAP 访问。",
    secret: "邮箱密码",
    steps: [
      {
        text: "登录网页版，在“邮件设置 → POP3/IMAP”里开启访问",
        link: "webmail",
        linkLabel: "打开网页版",
      },
    ],
  },
  webde: {
    summary: "WEB.DE 需要先在网页版设置里允许 POP3/IMAP 访问。",
    secret: "邮箱密码",
    steps: [
      {
        text: "登录网页版，在“设置 → POP3/IMAP”里开启访问",
        link: "webmail",
        linkLabel: "打开网页版",
      },
    ],
  },
  mailcom: {
    summary: "mail.com 需要先在网页版设置里允许 POP3/IMAP 访问。",
    secret: "邮箱密码",
    steps: [
      {
        text: "登录网页版，在“设置 → POP3/IMAP”里开启访问",
        link: "webmail",
        linkLabel: "打开网页版",
      },
    ],
  },
  yandex: {
    summary: "Yandex 邮箱需要开启 IMAP 并生成应用密码。",
    secret: "应用密码",
    steps: [
      {
        text: "在 Yandex ID 的安全设置里生成“邮件”类应用密码",
        link: "appPassword",
        linkLabel: "去生成",
      },
    ],
  },
  mailru: {
    summary: "Mail.ru 邮箱需要生成外部应用密码。",
    secret: "外部应用密码",
    steps: [
      {
        text: "在账号安全设置里生成外部应用密码",
        link: "appPassword",
        linkLabel: "去生成",
      },
    ],
  },
  proton: {
    summary: "Proton 邮箱需要在电脑上安装 Proton Bridge 才能连接，暂不支持。",
    steps: [],
  },
  qq: {
    summary: "QQ 邮箱需要先开启 IMAP/SMTP 服务，再生成授权码。",
    secret: "授权码",
    hint: "16 位字母，不是 QQ 密码",
    steps: [
      {
        text: "登录网页版，在“设置 → 账号”里开启 IMAP/SMTP 服务",
        link: "webmail",
        linkLabel: "打开网页版",
      },
      { text: "按提示验证后生成授权码，复制下来" },
    ],
  },
  netease: {
    summary: "网易邮箱需要先开启 IMAP/SMTP 服务，再设置客户端授权码。",
    secret: "客户端授权码",
    hint: "不是邮箱登录密码",
    steps: [
      {
        text: "登录网页版，在“设置 → POP3/SMTP/IMAP”里开启 IMAP/SMTP 服务",
        link: "webmail",
        linkLabel: "打开网页版",
      },
      { text: "新增一个授权码，复制下来", link: "help", linkLabel: "查看说明" },
    ],
  },
  sina: {
    summary: "新浪邮箱需要先开启 IMAP/SMTP 服务，再生成授权码。",
    secret: "授权码",
    steps: [
      {
        text: "登录网页版，在“设置 → 客户端 pop/imap/smtp”里开启服务并生成授权码",
        link: "webmail",
        linkLabel: "打开网页版",
      },
    ],
  },
  mobile139: {
    summary: "139 邮箱需要先开启 IMAP/SMTP 服务，再生成授权码。",
    secret: "授权码",
    steps: [
      {
        text: "登录网页版，在“设置 → 客户端设置”里开启 IMAP/SMTP 并生成授权码",
        link: "webmail",
        linkLabel: "打开网页版",
      },
    ],
  },
  sohu: {
    summary: "搜狐邮箱需要先在设置里开启 IMAP/SMTP 服务。",
    secret: "独立密码或邮箱密码",
    steps: [
      {
        text: "登录网页版，在“选项 → 设置 → POP3/SMTP/IMAP”里开启服务",
        link: "webmail",
        linkLabel: "打开网页版",
      },
    ],
  },
  aliyun: {
    summary: "阿里邮箱个人版需要先在设置里开启 IMAP/SMTP 服务。",
    secret: "邮箱密码",
    steps: [
      {
        text: "登录网页版，在“设置 → 账户 → POP3/SMTP 及 IMAP/SMTP”里开启服务",
        link: "webmail",
        linkLabel: "打开网页版",
      },
    ],
  },
};

const enProviders: Record<PresetId, ProviderTexts> = {
  gmail: {
    summary: "Gmail needs 2-Step Verification turned on, then an app password.",
    secret: "app password",
    hint: "16 letters, shown only once when created",
    steps: [
      {
        text: "Turn on 2-Step Verification for your Google account",
        link: "twoStep",
        linkLabel: "Turn on",
      },
      {
        text: "Create an app password and copy it",
        link: "appPassword",
        linkLabel: "Create",
      },
    ],
  },
  microsoft: {
    summary: "Microsoft mailboxes require authorized sign-in, which isn't supported yet.",
    steps: [],
  },
  yahoo: {
    summary: "Yahoo Mail needs an app password.",
    secret: "app password",
    steps: [
      {
        text: "Create an app password on your account security page",
        link: "appPassword",
        linkLabel: "Create",
      },
      {
        text: "See Yahoo's help if you're unsure",
        link: "help",
        linkLabel: "Read help",
      },
    ],
  },
  aol: {
    summary: "AOL Mail needs an app password.",
    secret: "app password",
    steps: [
      {
        text: "Create an app password on your account security page",
        link: "appPassword",
        linkLabel: "Create",
      },
    ],
  },
  icloud: {
    summary: "iCloud Mail needs an app-specific password from your Apple Account.",
    secret: "app-specific password",
    hint: "Looks like xxxx-xxxx-xxxx-xxxx",
    steps: [
      {
        text: "Sign in to your Apple Account and create one under Sign-In and Security",
        link: "appPassword",
        linkLabel: "Create",
      },
      {
        text: "See Apple's help if you're unsure",
        link: "help",
        linkLabel: "Read help",
      },
    ],
  },
  zoho: {
    summary: "Zoho Mail needs IMAP turned on in its settings; with two-factor sign-in, use an app password.",
    secret: "password or app password",
    steps: [
      {
        text: "Turn on IMAP access in Zoho Mail settings",
        link: "imap",
        linkLabel: "Read help",
      },
      {
        text: "With two-factor sign-in, create an app password",
        link: "appPassword",
        linkLabel: "Create",
      },
    ],
  },
  fastmail: {
    summary: "Fastmail needs an app password.",
    secret: "app password",
    steps: [
      {
        text: "Create an app password under Privacy & Security with IMAP and SMTP access",
        link: "appPassword",
        linkLabel: "Create",
      },
    ],
  },
  gmx: {
    summary: "GMX needs POP3/IMAP access allowed in its web settings first.",
    secret: "mailbox password",
    steps: [
      {
        text: "In webmail, allow access under Email settings → POP3/IMAP",
        link: "webmail",
        linkLabel: "Open webmail",
      },
    ],
  },
  webde: {
    summary: "WEB.DE needs POP3/IMAP access allowed in its web settings first.",
    secret: "mailbox password",
    steps: [
      {
        text: "In webmail, allow access under Settings → POP3/IMAP",
        link: "webmail",
        linkLabel: "Open webmail",
      },
    ],
  },
  mailcom: {
    summary: "mail.com needs POP3/IMAP access allowed in its web settings first.",
    secret: "mailbox password",
    steps: [
      {
        text: "In webmail, allow access under Settings → POP3/IMAP",
        link: "webmail",
        linkLabel: "Open webmail",
      },
    ],
  },
  yandex: {
    summary: "Yandex Mail needs IMAP on and an app password.",
    secret: "app password",
    steps: [
      {
        text: "Create a Mail app password in Yandex ID security settings",
        link: "appPassword",
        linkLabel: "Create",
      },
    ],
  },
  mailru: {
    summary: "Mail.ru needs a password for external apps.",
    secret: "external app password",
    steps: [
      {
        text: "Create a password for external apps in your account security settings",
        link: "appPassword",
        linkLabel: "Create",
      },
    ],
  },
  proton: {
    summary: "Proton Mail needs Proton Bridge installed on this computer, which isn't supported yet.",
    steps: [],
  },
  qq: {
    summary: "QQ Mail needs the IMAP/SMTP service turned on, then an authorization code.",
    secret: "authorization code",
    hint: "16 letters, not your QQ password",
    steps: [
      {
        text: "In webmail, turn on IMAP/SMTP under Settings → Account",
        link: "webmail",
        linkLabel: "Open webmail",
      },
      {
        text: "Verify as asked, then create an authorization code and copy it",
      },
    ],
  },
  netease: {
    summary: "NetEase Mail needs the IMAP/SMTP service turned on, then a client authorization code.",
    secret: "client authorization code",
    hint: "Not your sign-in password",
    steps: [
      {
        text: "In webmail, turn on IMAP/SMTP under Settings → POP3/SMTP/IMAP",
        link: "webmail",
        linkLabel: "Open webmail",
      },
      {
        text: "Add an authorization code and copy it",
        link: "help",
        linkLabel: "Read help",
      },
    ],
  },
  sina: {
    summary: "Sina Mail needs the IMAP/SMTP service turned on, then an authorization code.",
    secret: "authorization code",
    steps: [
      {
        text: "In webmail, turn on the client service and create an authorization code",
        link: "webmail",
        linkLabel: "Open webmail",
      },
    ],
  },
  mobile139: {
    summary: "139 Mail needs the IMAP/SMTP service turned on, then an authorization code.",
    secret: "authorization code",
    steps: [
      {
        text: "In webmail, turn on IMAP/SMTP under client settings and create an authorization code",
        link: "webmail",
        linkLabel: "Open webmail",
      },
    ],
  },
  sohu: {
    summary: "Sohu Mail needs the IMAP/SMTP service turned on in its settings.",
    secret: "client password or mailbox password",
    steps: [
      {
        text: "In webmail, turn on the service under Options → Settings → POP3/SMTP/IMAP",
        link: "webmail",
        linkLabel: "Open webmail",
      },
    ],
  },
  aliyun: {
    summary: "Aliyun Mail needs the IMAP/SMTP service turned on in its settings.",
    secret: "mailbox password",
    steps: [
      {
        text: "In webmail, turn on IMAP/SMTP under Settings → Account",
        link: "webmail",
        linkLabel: "Open webmail",
      },
    ],
  },
};

export const mailboxesZh = {
  title: "邮箱",
  connectNew: "连接新邮箱",
  stats: { connected: "已接入", healthy: "连接正常", failing: "需要处理" },
  list: {
    title: "邮箱列表",
    intro: "系统约每 5–10 分钟自动同步，以下为真实连接状态与最近同步时间",
    loading: "正在读取邮箱配置…",
    reload: "重新加载",
    empty: "还没有连接邮箱",
    connectFirst: "连接第一个邮箱",
    healthy: "连接正常",
    needsReauth: "需要重新授权",
    unreachable: "连不上邮件服务器",
    syncFailed: "同步出错",
    syncing: "正在同步",
    paused: "已暂停",
    pendingSetup: "待完成接入",
    finishSetup: "去完成接入",
    lastSync: (time: string) => `上次同步：${time}`,
    neverSynced: "尚未同步",
    firstSyncRunning: "首次同步中",
    smtpReady: "已配置发信",
    settings: "收发设置",
    reauthorize: "重新授权",
    removeTitle: "彻底删除",
    removeAria: (email: string) => `彻底删除 ${email}`,
    signature: "签名",
    signatureSet: "已设置签名",
    signatureUnset: "未设置签名",
  },
  security: {
    title: "安全与数据权限",
    body: "IMAP 凭据使用 AES-256-GCM 加密保存。",
  },
  connect: {
    title: "连接邮箱",
    intro: "填写邮箱地址和密码，我们会先测试收信和发信，成功后再保存。",
    close: "关闭",
    email: "邮箱地址",
    unknownProvider:
      "没认出这个邮箱的服务商。企业邮箱请向 IT 管理员要 IMAP / SMTP 服务器地址，或在邮箱网页版的设置里查找。",
    serversAuto: "服务器设置（已自动填好，通常不需修改）",
    servers: "服务器设置",
    guide: {
      pasteLabel: (secret: string) => `粘贴${secret}`,
      passwordLabel: (secret: string) => secret,
    },
    providers: zhProviders,
    imapHost: "IMAP 服务器",
    imapPlaceholder: "imap.yourcompany.com",
    port: "IMAP 端口",
    smtpHost: "SMTP 服务器",
    smtpPlaceholder: "smtp.yourcompany.com",
    smtpPort: "SMTP 端口",
    smtpSecurity: "SMTP 加密",
    smtpTls: "TLS（通常为 465）",
    smtpStarttls: "STARTTLS（通常为 587）",
    smtpNone: "无加密",
    password: "应用专用密码",
    passwordReuse: "留空则使用之前保存的密码",
    passwordFresh: "不会在浏览器中保存",
    passwordSaved: "已有加密凭据，无需再次输入；填写新密码会替换原凭据。",
    secure: "使用 TLS 安全连接（推荐）",
    footerNote: "只申请收发邮件所需的权限，凭证加密保存。",
    submitTitle: "先测试收信和发信，都通过后保存",
    submit: "测试收发并保存",
    submitting: "正在测试连接…",
    stages: { imap: "验证收信", smtp: "验证发信", save: "保存邮箱" },
    imapRunning: "正在验证收信…",
    smtpRunning: "正在验证发信…",
    saveRunning: "正在保存邮箱…",
  },
  removeDialog: {
    title: "彻底删除邮箱？",
    before: "邮箱",
    after: "的配置、凭据及全部历史邮件将被永久删除，此操作不可恢复。",
    confirm: "彻底删除",
    lastMailbox: (n: number) =>
      `这是最后一个邮箱，删除后 ${n} 个分类和它们的判断规则也会一起删除，接入新邮箱后重新归纳。`,
  },
  result: {
    loadFailed: "读取邮箱列表失败",
    connectFailed: "邮箱连接失败",
    removeFailed: "彻底删除邮箱失败",
    added: "邮箱已添加，正在首次同步",
  },
  passwords: {
    title: "已保存的附件密码",
    intro: "有密码的附件打开过一次，以后同一发件方发来的就会自动打开。",
    refresh: "刷新",
    loading: "正在读取…",
    reload: "重新加载",
    empty: "还没有保存的密码。在收件箱打开有密码的附件时勾选「保存密码」，就会显示在这里。",
    from: (domain: string) => `来自 ${domain} 的附件`,
    keywordBadge: (keyword: string) => `文件名含“${keyword}”`,
    keywordLabel: "只用于文件名包含",
    keywordPlaceholder: "例如账户尾号 6225；留空 = 这个发件人的所有附件",
    save: "保存",
    cancel: "取消",
    scope: (scope: string) => `适用：${scope}`,
    allMailboxes: "所有邮箱",
    deletedMailbox: "已删除的邮箱",
    hits: (n: number) => `自动用过 ${n} 次`,
    lastUsed: (time: string) => `最近使用：${time}`,
    neverUsed: "还没用过",
    createdBy: (member: string, time: string) => `${member} 记于 ${time}`,
    unknownMember: "未知成员",
    editTitle: "只在文件名包含某段文字时使用这条密码",
    edit: "按文件名区分",
    deleteTitle: "删除这条记住的密码",
    deleteAria: (domain: string) => `删除来自 ${domain} 的附件密码`,
    delete: "删除",
    loadFailed: "读取记住的附件密码失败",
    deleteFailed: "删除失败，请稍后再试",
    editFailed: "修改失败，请稍后再试",
    dialog: {
      title: "删除这条记住的密码？",
      before: "删除后，来自",
      after: "的加密附件不会再自动打开，需要有人在收件箱重新输入密码。",
      confirm: "删除",
    },
  },
  signature: {
    back: "返回邮箱管理",
    title: "邮件签名",
    intro: (email: string) => `用 ${email} 回复、转发时自动附上`,
    // Between the two sentences above, which the page shows as one line.
    introGap: "。",
    shared: "所有从该邮箱回复的人使用同一份签名。",
    loading: "正在读取签名…",
    loadFailed: "读取签名失败",
    reload: "重新加载",
    saved: "已自动保存",
    pending: "有修改，稍后自动保存",
    saving: "保存中…",
    saveFailed: "保存失败，离开前会再试一次",
    readOnly: "只有邮箱管理员可以修改",
    bold: "加粗",
    italic: "斜体",
    link: "链接",
    insertImage: "插入图片",
    processingImage: "正在处理图片…",
    clearFormat: "清除格式",
    placeholder: "写上姓名、职位、电话、网址……",
    usage: (count: number, max: number, kb: number, maxKb: number) =>
      `图片 ${count}/${max} 张，约 ${kb} KB（上限 ${maxKb} KB）· 支持 PNG、JPG、GIF；大图自动压缩，并去除拍摄位置等隐藏信息。`,
    selectFirst: "先选中要加链接的文字",
    linkLabel: "链接地址",
    linkPlaceholder: "网址、邮箱或电话",
    linkApply: "确定",
    linkCancel: "取消",
    linkRefused: "只支持网址（https）、邮箱地址和电话号码",
    tooMany: (max: number) => `签名最多 ${max} 张图片，请先删掉一张`,
    wrongType: "只支持 PNG、JPG、GIF 图片",
    tooLarge: "图片不能超过 5MB",
    undecodable: "这张图片打不开，请换一张",
    stillTooLarge: "压缩后仍超过 200KB，请换一张更简单的图片",
    totalTooLarge: (kb: number) => `签名图片合计不能超过 ${kb}KB，请先删掉一张或换一张更小的`,
    previewTitle: "对方收到的样子",
    previewLive: "实时预览",
    previewSample: "王经理您好，更新后的报价单见附件，周四我再跟进确认。",
    previewEmpty: "还没有签名，发出的信只带 Sent by。",
    sentBy: "Sent by",
  },
  welcome: {
    title: "账户已经建好",
    body: "下一步：接入要监控的邮箱，邮件会自动同步并由 AI 分拣。",
    pendingBody: (address: string) => `注册邮箱 ${address} 已加入邮箱列表，填上服务器和授权码就能开始收信`,
    close: "关闭",
  },
};

export type MailboxesTexts = typeof mailboxesZh;

export const mailboxesEn: MailboxesTexts = {
  title: "Mailboxes",
  connectNew: "Connect a mailbox",
  stats: {
    connected: "Connected",
    healthy: "Healthy",
    failing: "Need attention",
  },
  list: {
    title: "Mailbox list",
    intro:
      "Mail syncs automatically about every 5–10 minutes. Below are the live connection status and last sync time.",
    loading: "Reading mailbox settings…",
    reload: "Reload",
    empty: "No mailbox connected yet",
    connectFirst: "Connect your first mailbox",
    healthy: "Connected",
    needsReauth: "Needs re-authorization",
    unreachable: "Can't reach the mail server",
    syncFailed: "Sync failed",
    syncing: "Syncing",
    paused: "Paused",
    pendingSetup: "Setup not finished",
    finishSetup: "Finish setup",
    lastSync: (time) => `Last sync: ${time}`,
    neverSynced: "Not synced yet",
    firstSyncRunning: "First sync in progress",
    smtpReady: "Sending set up",
    settings: "Server settings",
    reauthorize: "Re-authorize",
    removeTitle: "Delete permanently",
    removeAria: (email) => `Delete ${email} permanently`,
    signature: "Signature",
    signatureSet: "Signature set",
    signatureUnset: "No signature",
  },
  security: {
    title: "Security and data access",
    body: "IMAP credentials are encrypted with AES-256-GCM.",
  },
  connect: {
    title: "Connect a mailbox",
    intro: "Enter the address and password. We test receiving and sending first and save only when both work.",
    close: "Close",
    email: "Email address",
    unknownProvider:
      "We don't recognize this mail provider. For a company mailbox, ask your IT admin for the IMAP / SMTP server addresses, or look them up in your webmail settings.",
    serversAuto: "Server settings (filled in for you; usually no need to change)",
    servers: "Server settings",
    guide: {
      pasteLabel: (secret) => `Paste your ${secret}`,
      passwordLabel: (secret) => secret.charAt(0).toUpperCase() + secret.slice(1),
    },
    providers: enProviders,
    imapHost: "IMAP server",
    imapPlaceholder: "imap.yourcompany.com",
    port: "IMAP port",
    smtpHost: "SMTP server",
    smtpPlaceholder: "smtp.yourcompany.com",
    smtpPort: "SMTP port",
    smtpSecurity: "SMTP encryption",
    smtpTls: "TLS (usually 465)",
    smtpStarttls: "STARTTLS (usually 587)",
    smtpNone: "None",
    password: "App password",
    passwordReuse: "Leave blank to keep the saved password",
    passwordFresh: "Not stored in the browser",
    passwordSaved:
      "Encrypted credentials are already saved; no need to enter them again. A new password replaces them.",
    secure: "Use a secure TLS connection (recommended)",
    footerNote: "Only the access needed to send and receive mail is requested. Credentials are stored encrypted.",
    submitTitle: "Tests receiving and sending, then saves",
    submit: "Test and save",
    submitting: "Testing connection…",
    stages: {
      imap: "Check receiving",
      smtp: "Check sending",
      save: "Save mailbox",
    },
    imapRunning: "Checking receiving…",
    smtpRunning: "Checking sending…",
    saveRunning: "Saving mailbox…",
  },
  removeDialog: {
    title: "Delete mailbox permanently?",
    before: "The settings, credentials and all past mail of",
    after: "will be deleted for good. This can't be undone.",
    confirm: "Delete permanently",
    lastMailbox: (n) =>
      `This is your last mailbox. Its ${n} categories and their rules will be deleted too; connect a new mailbox to generate new ones.`,
  },
  result: {
    loadFailed: "Couldn't load the mailboxes",
    connectFailed: "Couldn't connect the mailbox",
    removeFailed: "Couldn't delete the mailbox",
    added: "Mailbox added. First sync in progress.",
  },
  passwords: {
    title: "Saved attachment passwords",
    intro: "Unlock a password-protected attachment once, and future ones from the same sender open automatically.",
    refresh: "Refresh",
    loading: "Loading…",
    reload: "Reload",
    empty:
      'No saved passwords yet. Tick "Save password" when you open a protected attachment in the inbox and it shows up here.',
    from: (domain) => `Attachments from ${domain}`,
    keywordBadge: (keyword) => `File name contains "${keyword}"`,
    keywordLabel: "Only for file names containing",
    keywordPlaceholder: "e.g. the account's last digits 6225; blank = every attachment from this sender",
    save: "Save",
    cancel: "Cancel",
    scope: (scope) => `Applies to: ${scope}`,
    allMailboxes: "All mailboxes",
    deletedMailbox: "Deleted mailbox",
    hits: (n) => `Used automatically ${n} ${n === 1 ? "time" : "times"}`,
    lastUsed: (time) => `Last used: ${time}`,
    neverUsed: "Not used yet",
    createdBy: (member, time) => `Saved by ${member} on ${time}`,
    unknownMember: "Unknown member",
    editTitle: "Use this password only when the file name contains some text",
    edit: "Match file name",
    deleteTitle: "Delete this saved password",
    deleteAria: (domain) => `Delete the attachment password for ${domain}`,
    delete: "Delete",
    loadFailed: "Couldn't load the saved attachment passwords",
    deleteFailed: "Couldn't delete it. Try again later.",
    editFailed: "Couldn't change it. Try again later.",
    dialog: {
      title: "Delete this saved password?",
      before: "Protected attachments from",
      after: "won't open automatically any more; someone will have to enter the password in the inbox again.",
      confirm: "Delete",
    },
  },
  signature: {
    back: "Back to mailboxes",
    title: "Email signature",
    intro: (email) => `Added automatically when replying or forwarding from ${email}`,
    introGap: ". ",
    shared: "Everyone who replies from this mailbox uses the same signature.",
    loading: "Loading the signature…",
    loadFailed: "Couldn't load the signature",
    reload: "Reload",
    saved: "Saved automatically",
    pending: "Changed; saving shortly",
    saving: "Saving…",
    saveFailed: "Couldn't save; will try again before you leave",
    readOnly: "Only mailbox admins can change it",
    bold: "Bold",
    italic: "Italic",
    link: "Link",
    insertImage: "Insert image",
    processingImage: "Processing image…",
    clearFormat: "Clear formatting",
    placeholder: "Your name, title, phone, website…",
    usage: (count, max, kb, maxKb) =>
      `Images ${count}/${max}, about ${kb} KB (limit ${maxKb} KB) · PNG, JPG, GIF; large pictures are compressed and hidden data such as location is removed.`,
    selectFirst: "Select the text to link first",
    linkLabel: "Link address",
    linkPlaceholder: "Web address, email or phone",
    linkApply: "OK",
    linkCancel: "Cancel",
    linkRefused: "Only web addresses (https), email addresses and phone numbers are supported",
    tooMany: (max) => `A signature holds at most ${max} images. Delete one first.`,
    wrongType: "Only PNG, JPG and GIF images are supported",
    tooLarge: "The image can't be larger than 5 MB",
    undecodable: "This image can't be opened. Try another one.",
    stillTooLarge: "Still over 200 KB after compression. Try a simpler image.",
    totalTooLarge: (kb) => `Signature images can't exceed ${kb} KB in total. Delete one or pick a smaller one.`,
    previewTitle: "What recipients see",
    previewLive: "Live preview",
    previewSample: "Hi Mr. Wang, the updated quote is attached. I'll follow up on Thursday.",
    previewEmpty: "No signature yet; sent mail carries only Sent by.",
    sentBy: "Sent by",
  },
  welcome: {
    title: "Your account is ready",
    body: "Next: connect the mailbox to watch. Mail syncs automatically and AI sorts it.",
    pendingBody: (address) =>
      `Your sign-up address ${address} is in the list. Add its servers and authorization code to start receiving mail.`,
    close: "Close",
  },
};
