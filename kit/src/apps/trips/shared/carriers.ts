// The airlines and travel agencies whose trip mail the trips app recognises, each with the sender
// domains its mail comes from (written in lower case). The back end reads the domains of this
// file as the carrier domains.
export interface Carrier {
  id: string;
  zh: string;
  en: string;
  kind: string;
  domains: string[];
}

export const CARRIERS: Carrier[] = [];
