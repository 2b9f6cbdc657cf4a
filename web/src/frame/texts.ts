// The texts of the frame's space menu, Chinese and English halves of one shape (combined into
// `uiDictionary` as the section "spaceMenu").

export const spaceMenuZh = {
  menu: "空间菜单",
  personal: "个人空间",
  team: "团队",
  ownerAccount: (owner: string) => `${owner}的账户`,
  switching: "正在切换…",
};

export const spaceMenuEn: typeof spaceMenuZh = {
  menu: "Space menu",
  personal: "Personal space",
  team: "Team",
  ownerAccount: (owner) => `${owner}'s workspace`,
  switching: "Switching…",
};
