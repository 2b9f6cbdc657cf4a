// The banks whose bills the bills app recognises, each with the sender domains its mail comes
// from (written in lower case). The back end reads the domains of this file as the bank domains.
// Each domain is the bank's own main web domain; a card centre mailing from a domain of its own
// is not recognised, and no such domain is added by guesswork.
export interface Bank {
  id: string;
  zh: string;
  en: string;
  domains: string[];
}

export const BANKS: Bank[] = [
  // China Merchants Bank: cmbchina.com.
  { id: "cmb", zh: "招行", en: "CMB", domains: ["cmbchina.com"] },
  // Industrial and Commercial Bank of China: icbc.com.cn.
  { id: "icbc", zh: "工行", en: "ICBC", domains: ["icbc.com.cn"] },
  // China Construction Bank: ccb.com.
  { id: "ccb", zh: "建行", en: "CCB", domains: ["ccb.com"] },
  // Bank of China: boc.cn, and its second domain bankofchina.com.
  { id: "boc", zh: "中行", en: "BOC", domains: ["boc.cn", "bankofchina.com"] },
  // Agricultural Bank of China: abchina.com.
  { id: "abc", zh: "农行", en: "ABC", domains: ["abchina.com"] },
  // Bank of Communications: bankcomm.com.
  { id: "bocom", zh: "交行", en: "BOCOM", domains: ["bankcomm.com"] },
  // China CITIC Bank: citicbank.com.
  { id: "citic", zh: "中信", en: "CITIC", domains: ["citicbank.com"] },
  // China Everbright Bank: cebbank.com.
  { id: "ceb", zh: "光大", en: "CEB", domains: ["cebbank.com"] },
  // Industrial Bank: cib.com.cn.
  { id: "cib", zh: "兴业", en: "CIB", domains: ["cib.com.cn"] },
  // Shanghai Pudong Development Bank: spdb.com.cn.
  { id: "spdb", zh: "浦发", en: "SPDB", domains: ["spdb.com.cn"] },
  // China Minsheng Bank: cmbc.com.cn.
  { id: "cmbc", zh: "民生", en: "CMBC", domains: ["cmbc.com.cn"] },
  // Ping An Bank: its group's domain pingan.com (the bank's site is bank.pingan.com).
  { id: "pab", zh: "平安银行", en: "Ping An Bank", domains: ["pingan.com"] },
  // China Guangfa Bank: cgbchina.com.cn.
  { id: "cgb", zh: "广发", en: "CGB", domains: ["cgbchina.com.cn"] },
  // Hua Xia Bank: hxb.com.cn.
  { id: "hxb", zh: "华夏", en: "HXB", domains: ["hxb.com.cn"] },
  // Postal Savings Bank of China: psbc.com.
  { id: "psbc", zh: "邮储", en: "PSBC", domains: ["psbc.com"] },
  // Bank of Beijing: bankofbeijing.com.cn.
  { id: "bob", zh: "北京银行", en: "Bank of Beijing", domains: ["bankofbeijing.com.cn"] },
  // Bank of Shanghai: bosc.cn.
  { id: "bosc", zh: "上海银行", en: "Bank of Shanghai", domains: ["bosc.cn"] },
  // HSBC: its mainland domain hsbc.com.cn and its Hong Kong domain hsbc.com.hk.
  { id: "hsbc", zh: "汇丰", en: "HSBC", domains: ["hsbc.com.cn", "hsbc.com.hk"] },
  // Standard Chartered: sc.com.
  { id: "sc", zh: "渣打", en: "Standard Chartered", domains: ["sc.com"] },
  // Citi: citibank.com.cn in China, and citi.com.
  { id: "citi", zh: "花旗", en: "Citi", domains: ["citibank.com.cn", "citi.com"] },
];
