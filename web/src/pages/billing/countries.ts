// The regions the billing profile's country field offers: the 249 officially assigned ISO 3166-1
// alpha-2 codes and XK (Kosovo), named by the platform's locale data.
import { regionName } from "./model";

export const REGION_CODES: readonly string[] = (
  "AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ " +
  "CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET " +
  "FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU " +
  "ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY " +
  "MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM " +
  "PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW " +
  "SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ " +
  "UA UG UM US UY UZ VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW XK"
).split(" ");

export interface Region {
  code: string;
  name: string;
  // The name in the other language of the page (zh-CN or en).
  other: string;
}

// Every region named in `locale`, with its name in `otherLocale` second, sorted by name.
export function regions(locale: string, otherLocale: string): Region[] {
  const collator = new Intl.Collator(locale);
  return REGION_CODES.map((code) => ({ code, name: regionName(code, locale), other: regionName(code, otherLocale) })).sort(
    (a, b) => collator.compare(a.name, b.name),
  );
}

export const maxMatches = 8;

// The regions whose name, second name or code holds the typed text (any case), at most eight.
export function matchRegions(list: Region[], typed: string): Region[] {
  const needle = typed.trim().toLocaleLowerCase();
  if (needle === "") return [];
  return list
    .filter((r) => [r.name, r.other, r.code].some((part) => part.toLocaleLowerCase().includes(needle)))
    .slice(0, maxMatches);
}
