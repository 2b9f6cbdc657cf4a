// The banks whose bills the bills app recognises, each with the sender domains its mail comes
// from (written in lower case). The back end reads the domains of this file as the bank domains.
export interface Bank {
  id: string;
  zh: string;
  en: string;
  domains: string[];
}

export const BANKS: Bank[] = [];
