// The request and response shapes of the prelude's fetch, as the table client uses them.

declare interface KitResponse {
  readonly ok: boolean;
  readonly status: number;
  readonly headers: { get(name: string): string | null };
  text(): Promise<string>;
  json(): Promise<unknown>;
}

declare interface KitRequestInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  cache?: string;
}
