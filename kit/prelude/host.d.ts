// The engine's one host function, a global of the classic script before any of it runs.
declare function __host(op: string, payload: string): string;
