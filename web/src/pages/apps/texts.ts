// The apps page's texts, Chinese and English halves of one shape (the dictionary's section
// "apps"), with the custom plug-ins' own sections.
import { promptAssistantEn, promptAssistantZh, userScenesEn, userScenesZh } from "./scenes/texts";

export const appsZh = {
  title: "应用中心",
  count: (n: number) => `共 ${n} 个`,
  categoriesLabel: "分类",
  categories: { all: "全部", life: "生活", business: "业务", automation: "自动化", intelligence: "智能" },
  builtIn: {
    on: "已启用",
    off: "未启用",
    coming: "即将推出",
    suitableFor: (who: string) => `适合：${who}`,
    loadFailed: "应用开关读取失败",
    switchFailed: "切换失败，请稍后再试",
    enabledToast: (name: string) => `「${name}」已为当前账户启用`,
    hints: {
      loading: "正在读取应用开关…",
      unloaded: "应用开关还没读到，读到后才能切换",
      migration: "应用开关正在升级，暂时不能切换",
      notAdmin: "只有账户管理员可以启用或停用应用",
      busy: "另一个应用正在切换，请稍候",
    },
  },
  userScenes: userScenesZh,
  promptAssistant: promptAssistantZh,
};

export const appsEn: typeof appsZh = {
  title: "App center",
  count: (n: number) => (n === 1 ? "1 app" : `${n} apps`),
  categoriesLabel: "Categories",
  categories: { all: "All", life: "Life", business: "Business", automation: "Automation", intelligence: "Intelligence" },
  builtIn: {
    on: "On",
    off: "Off",
    coming: "Coming soon",
    suitableFor: (who: string) => `For: ${who}`,
    loadFailed: "Couldn't load the app switches",
    switchFailed: "Couldn't switch the app. Please try again later.",
    enabledToast: (name: string) => `${name} is now on for this account`,
    hints: {
      loading: "Loading the app switches…",
      unloaded: "Apps can be switched once the switches have loaded",
      migration: "App switches are being upgraded and can't be changed right now",
      notAdmin: "Only account admins can turn apps on or off",
      busy: "Another app is switching. Please wait.",
    },
  },
  userScenes: userScenesEn,
  promptAssistant: promptAssistantEn,
};
