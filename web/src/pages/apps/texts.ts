// The apps page's texts, Chinese and English halves of one shape (the dictionary's section
// "apps"), with the custom plug-ins' own sections.
import { promptAssistantEn, promptAssistantZh, userScenesEn, userScenesZh } from "./scenes/texts";

export const appsZh = {
  title: "应用中心",
  count: (n: number) => `共 ${n} 个`,
  categoriesLabel: "分类",
  categories: { all: "全部", life: "生活" },
  userScenes: userScenesZh,
  promptAssistant: promptAssistantZh,
};

export const appsEn: typeof appsZh = {
  title: "App center",
  count: (n: number) => (n === 1 ? "1 app" : `${n} apps`),
  categoriesLabel: "Categories",
  categories: { all: "All", life: "Life" },
  userScenes: userScenesEn,
  promptAssistant: promptAssistantEn,
};
