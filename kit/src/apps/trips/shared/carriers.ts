// The airlines and travel agencies whose trip mail the trips app recognises, each with the sender
// domains its mail comes from (written in lower case). The back end reads the domains of this
// file as the carrier domains. Each domain is the carrier's own main web domain; notification
// domains of their own are not added by guesswork. Airline ids are the two-character airline
// codes in lower case.
export type CarrierKind = "airline" | "ota";

export interface Carrier {
  id: string;
  zh: string;
  en: string;
  kind: CarrierKind;
  domains: string[];
}

export const CARRIERS: Carrier[] = [
  // Air China: airchina.com.cn.
  { id: "ca", zh: "国航", en: "Air China", kind: "airline", domains: ["airchina.com.cn"] },
  // China Eastern Airlines: ceair.com.
  { id: "mu", zh: "东航", en: "China Eastern", kind: "airline", domains: ["ceair.com"] },
  // China Southern Airlines: csair.com.
  { id: "cz", zh: "南航", en: "China Southern", kind: "airline", domains: ["csair.com"] },
  // Hainan Airlines: hainanairlines.com.
  { id: "hu", zh: "海航", en: "Hainan Airlines", kind: "airline", domains: ["hainanairlines.com"] },
  // XiamenAir: xiamenair.com.
  { id: "mf", zh: "厦航", en: "XiamenAir", kind: "airline", domains: ["xiamenair.com"] },
  // Shenzhen Airlines: shenzhenair.com.
  { id: "zh", zh: "深航", en: "Shenzhen Airlines", kind: "airline", domains: ["shenzhenair.com"] },
  // Sichuan Airlines: sichuanair.com.
  { id: "3u", zh: "川航", en: "Sichuan Airlines", kind: "airline", domains: ["sichuanair.com"] },
  // Spring Airlines: ch.com.
  { id: "9c", zh: "春秋", en: "Spring Airlines", kind: "airline", domains: ["ch.com"] },
  // Juneyao Air: juneyaoair.com.
  { id: "ho", zh: "吉祥", en: "Juneyao Air", kind: "airline", domains: ["juneyaoair.com"] },
  // Shandong Airlines: shandongair.com.cn.
  { id: "sc", zh: "山航", en: "Shandong Airlines", kind: "airline", domains: ["shandongair.com.cn"] },
  // Tianjin Airlines: tianjin-air.com.
  { id: "gs", zh: "天津航", en: "Tianjin Airlines", kind: "airline", domains: ["tianjin-air.com"] },
  // Loong Air: loongair.cn.
  { id: "gj", zh: "长龙", en: "Loong Air", kind: "airline", domains: ["loongair.cn"] },
  // Lucky Air: luckyair.net.
  { id: "8l", zh: "祥鹏", en: "Lucky Air", kind: "airline", domains: ["luckyair.net"] },
  // 9 Air: 9air.com.
  { id: "aq", zh: "九元", en: "9 Air", kind: "airline", domains: ["9air.com"] },
  // China United Airlines: flycua.com.
  { id: "kn", zh: "中联航", en: "China United", kind: "airline", domains: ["flycua.com"] },
  // Cathay Pacific: cathaypacific.com.
  { id: "cx", zh: "国泰", en: "Cathay Pacific", kind: "airline", domains: ["cathaypacific.com"] },
  // Hong Kong Airlines: hongkongairlines.com.
  { id: "hx", zh: "港航", en: "Hong Kong Airlines", kind: "airline", domains: ["hongkongairlines.com"] },
  // Singapore Airlines: singaporeair.com.
  { id: "sq", zh: "新航", en: "Singapore Airlines", kind: "airline", domains: ["singaporeair.com"] },
  // United Airlines: united.com.
  { id: "ua", zh: "美联航", en: "United", kind: "airline", domains: ["united.com"] },
  // American Airlines: aa.com.
  { id: "aa", zh: "美航", en: "American Airlines", kind: "airline", domains: ["aa.com"] },
  // Delta Air Lines: delta.com.
  { id: "dl", zh: "达美", en: "Delta", kind: "airline", domains: ["delta.com"] },
  // Lufthansa: lufthansa.com.
  { id: "lh", zh: "汉莎", en: "Lufthansa", kind: "airline", domains: ["lufthansa.com"] },
  // British Airways: britishairways.com.
  { id: "ba", zh: "英航", en: "British Airways", kind: "airline", domains: ["britishairways.com"] },
  // Air France: its international and its French domain (airfrance.com, airfrance.fr).
  { id: "af", zh: "法航", en: "Air France", kind: "airline", domains: ["airfrance.com", "airfrance.fr"] },
  // KLM: klm.com.
  { id: "kl", zh: "荷航", en: "KLM", kind: "airline", domains: ["klm.com"] },
  // Emirates: emirates.com.
  { id: "ek", zh: "阿联酋", en: "Emirates", kind: "airline", domains: ["emirates.com"] },
  // ANA: ana.co.jp.
  { id: "nh", zh: "全日空", en: "ANA", kind: "airline", domains: ["ana.co.jp"] },
  // Japan Airlines: jal.co.jp.
  { id: "jl", zh: "日航", en: "JAL", kind: "airline", domains: ["jal.co.jp"] },
  // Korean Air: koreanair.com.
  { id: "ke", zh: "大韩", en: "Korean Air", kind: "airline", domains: ["koreanair.com"] },
  // Ctrip: its Chinese site and its international brand's site (ctrip.com, trip.com).
  { id: "ctrip", zh: "携程", en: "Ctrip", kind: "ota", domains: ["ctrip.com", "trip.com"] },
  // Qunar: qunar.com.
  { id: "qunar", zh: "去哪儿", en: "Qunar", kind: "ota", domains: ["qunar.com"] },
  // Fliggy: its site and its earlier Alitrip site (fliggy.com, alitrip.com).
  { id: "fliggy", zh: "飞猪", en: "Fliggy", kind: "ota", domains: ["fliggy.com", "alitrip.com"] },
  // Tongcheng Travel: ly.com.
  { id: "ly", zh: "同程", en: "Tongcheng Travel", kind: "ota", domains: ["ly.com"] },
];
