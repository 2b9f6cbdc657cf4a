// Tables and views the stand-in serves, with who may see and change their rows. Each subsystem
// adds its tables to `TABLES` (or a test defines one at run time through the control API).
//
// Row access follows the gateway's row-level rules: a team-scoped row is visible only to members
// of its team and changeable only by members whose role may write; rows of other teams simply do
// not exist for the caller.

import type { State } from "./state.js";
import { Json, Row } from "./util.js";

export interface Actor {
  profileId: string;
  email: string;
}

export interface Membership {
  profile_id: string;
  organization_id: string;
  team_id: string;
  role: string;
}

/** What one caller may do with one row: nothing (the row is invisible), read it, or change it. */
export type Access = "none" | "read" | "write";

export type ScopeKind = "team" | "organization" | "owner" | "profile" | "open";

/** The JSON form of a table definition, as registered in code or posted to the control API. */
export interface TableOptions {
  name: string;
  /**
   * team: rows carry `organizationColumn` and `teamColumn` of a team the caller belongs to;
   * organization: rows carry `organizationColumn` of an organization the caller belongs to;
   * owner: `ownerColumn` holds the caller's profile id;
   * profile: the profiles table: the caller's own row (writable) and team-mates' rows (read);
   * open: any caller with a live token.
   */
  scope: ScopeKind;
  organizationColumn?: string | null;
  teamColumn?: string;
  ownerColumn?: string;
  /** Roles that may change rows (default "team_admin" and "member"); every other role reads only. */
  writeRoles?: string[];
  /**
   * Roles that may delete rows, when deleting asks for more than the other writes (a table whose
   * rows members update but only administrators remove); default `writeRoles`.
   */
  deleteRoles?: string[];
  /**
   * A creator rule: rows are changed and deleted only by a "team_admin" of the row's team or by
   * the profile this column names. Inserts follow `writeRoles` alone.
   */
  creatorColumn?: string;
  primaryKey?: string[];
  unique?: string[][];
  /** The `unique` keys count a null as a value, so two rows with nulls in the same places clash. */
  nullsEqual?: boolean;
  /**
   * Columns that refer to a row of another table. The referred row cannot be deleted while a row
   * here still refers to it: the delete is refused with 409 "23503", nothing cascades.
   */
  references?: TableReference[];
  /** Unique keys among live rows only: rows whose `deleted_at` is set never clash. */
  liveUnique?: string[][];
  /** How a missing primary key "id" is filled on insert. */
  idKind?: "uuid" | "serial" | "none";
  /** Column defaults on insert; the text "now" stands for the current timestamp. */
  defaults?: Record<string, Json>;
  /** A view: reads only. */
  readOnly?: boolean;
  /** When given, every other column name in a query or body is refused as the database would. */
  columns?: string[];
  /**
   * Code-registered only. A computed view: its rows are built by this function at every read, for
   * the caller, before the query convention applies (the view is read-only).
   */
  compute?: ComputeRows;
  /** Code-registered only. Narrows the rows a caller sees beyond the row access of `scope`. */
  narrow?: NarrowRows;
  /**
   * Code-registered only. Replaces the row access of `scope` by a rule of the table's own that
   * also sees the state (other tables, settings): built once per request for the caller, then
   * asked for each row.
   */
  accessRule?: AccessRule;
  /**
   * Code-registered only. Generated columns, as the database's own: each is computed from the
   * rest of the row whenever the row is written (inserted, updated or seeded), whatever a write
   * gave for it.
   */
  generated?: Record<string, GeneratedColumn>;
}

export type GeneratedColumn = (row: Row) => Json;

export interface TableReference {
  column: string;
  table: string;
  /** The referred table's column; default "id". */
  refColumn?: string;
}

export type ComputeRows = (state: State, actor: Actor) => Row[];
export type NarrowRows = (state: State, actor: Actor, rows: Row[]) => Row[];
export type AccessRule = (state: State, actor: Actor) => (row: Row) => Access;

export interface TableDef
  extends Required<
    Omit<
      TableOptions,
      | "columns"
      | "organizationColumn"
      | "compute"
      | "narrow"
      | "deleteRoles"
      | "creatorColumn"
      | "accessRule"
      | "generated"
    >
  > {
  organizationColumn: string | null;
  deleteRoles: string[] | undefined;
  creatorColumn: string | undefined;
  columns: string[] | undefined;
  compute: ComputeRows | undefined;
  narrow: NarrowRows | undefined;
  accessRule: AccessRule | undefined;
  generated: Record<string, GeneratedColumn> | undefined;
}

const DEFAULT_WRITE_ROLES = ["team_admin", "member"];

/** Checks and completes a table's options. Throws an Error with a readable text when it is unusable. */
export function defineTable(options: TableOptions): TableDef {
  if (typeof options.name !== "string" || !/^[a-z_][a-z0-9_]*$/.test(options.name)) {
    throw new Error(`table name must be lower-case letters, digits and "_": ${JSON.stringify(options.name)}`);
  }
  if (!["team", "organization", "owner", "profile", "open"].includes(options.scope)) {
    throw new Error(`table ${options.name}: unknown scope ${JSON.stringify(options.scope)}`);
  }
  const primaryKey = options.primaryKey ?? ["id"];
  const def: TableDef = {
    name: options.name,
    scope: options.scope,
    organizationColumn:
      options.organizationColumn === undefined ? "organization_id" : options.organizationColumn,
    teamColumn: options.teamColumn ?? "team_id",
    ownerColumn: options.ownerColumn ?? "profile_id",
    writeRoles: options.writeRoles ?? DEFAULT_WRITE_ROLES,
    deleteRoles: options.deleteRoles,
    creatorColumn: options.creatorColumn,
    primaryKey,
    unique: options.unique ?? [],
    nullsEqual: options.nullsEqual ?? false,
    liveUnique: options.liveUnique ?? [],
    references: options.references ?? [],
    idKind: options.idKind ?? (primaryKey.length === 1 && primaryKey[0] === "id" ? "uuid" : "none"),
    defaults: options.defaults ?? {},
    readOnly: (options.readOnly ?? false) || options.compute !== undefined,
    columns: options.columns,
    compute: options.compute,
    narrow: options.narrow,
    accessRule: options.accessRule,
    generated: options.generated,
  };
  if (def.scope === "organization" && def.organizationColumn === null) {
    throw new Error(`table ${options.name}: an organization scope needs organizationColumn`);
  }
  if (def.columns !== undefined) {
    const known = new Set(def.columns);
    const named = [
      ...def.primaryKey,
      ...def.unique.flat(),
      ...def.liveUnique.flat(),
      ...Object.keys(def.defaults),
      ...def.references.map((r) => r.column),
    ];
    if (def.creatorColumn !== undefined) named.push(def.creatorColumn);
    for (const c of named) {
      if (!known.has(c)) throw new Error(`table ${options.name}: column ${c} is not among its columns`);
    }
  }
  return def;
}

/** Sets the table's generated columns of a row in place. */
export function fillGeneratedColumns(def: TableDef, row: Row): Row {
  for (const [column, compute] of Object.entries(def.generated ?? {})) row[column] = compute(row);
  return row;
}

function text(row: Row, column: string): string | undefined {
  const v = row[column];
  return typeof v === "string" ? v : undefined;
}

/** The caller's access to a row of the table, given the caller's team memberships. */
export function rowAccess(def: TableDef, row: Row, actor: Actor, memberships: Membership[]): Access {
  const own = memberships.filter((m) => m.profile_id === actor.profileId);
  const best = (matching: Membership[]): Access =>
    matching.length === 0 ? "none" : matching.some((m) => def.writeRoles.includes(m.role)) ? "write" : "read";
  switch (def.scope) {
    case "open":
      return "write";
    case "owner":
      return text(row, def.ownerColumn) === actor.profileId ? "write" : "none";
    case "organization": {
      const org = text(row, def.organizationColumn!);
      return best(own.filter((m) => m.organization_id === org));
    }
    case "team": {
      const team = text(row, def.teamColumn);
      const org = def.organizationColumn === null ? undefined : text(row, def.organizationColumn);
      return best(
        own.filter((m) => m.team_id === team && (def.organizationColumn === null || m.organization_id === org)),
      );
    }
    case "profile": {
      const id = text(row, "id");
      if (id === actor.profileId) return "write";
      const myTeams = new Set(own.map((m) => m.team_id));
      return memberships.some((m) => m.profile_id === id && myTeams.has(m.team_id)) ? "read" : "none";
    }
  }
}

/**
 * The caller's access to rows of the table, as one function to ask per row: the table's own rule
 * when it has one, else the row access of its scope.
 */
export function rowAccessFor(state: State, def: TableDef, actor: Actor): (row: Row) => Access {
  if (def.accessRule !== undefined) return def.accessRule(state, actor);
  return (row) => rowAccess(def, row, actor, state.memberships);
}

/**
 * The caller's right to change (`method` "PATCH") or delete ("DELETE") one row it may write:
 * the table's delete roles and creator rule narrow what `rowAccess` allows. True when allowed.
 */
export function mayChangeRow(def: TableDef, row: Row, actor: Actor, memberships: Membership[], method: "PATCH" | "DELETE"): boolean {
  // A table with a rule of its own has already been asked by the caller (`rowAccessFor`).
  if (def.accessRule === undefined && rowAccess(def, row, actor, memberships) !== "write") return false;
  const team = text(row, def.teamColumn);
  const roles = memberships
    .filter((m) => m.profile_id === actor.profileId && (def.scope !== "team" || m.team_id === team))
    .map((m) => m.role);
  if (method === "DELETE" && def.deleteRoles !== undefined && !roles.some((r) => def.deleteRoles!.includes(r))) {
    return false;
  }
  if (def.creatorColumn !== undefined) {
    return roles.includes("team_admin") || text(row, def.creatorColumn) === actor.profileId;
  }
  return true;
}

/**
 * A rule that completes a changed row before it is stored, as a trigger of the gateway would: it
 * sees the row as it was and the row as the PATCH left it, and changes `after` in place, or
 * refuses the write by throwing a `GatewayFailure`, as a row-level policy would. Registered in
 * code by the module that owns the table; kept across resets.
 */
export type UpdateHook = (before: Row, after: Row, ctx: { state: State; actor: Actor }) => void;

const updateHooks = new Map<string, UpdateHook>();

export function registerUpdateHook(table: string, hook: UpdateHook): void {
  updateHooks.set(table, hook);
}

export function findUpdateHook(table: string): UpdateHook | undefined {
  return updateHooks.get(table);
}

/**
 * A table's own rule on who may write which row, beyond `writeRoles`, as the gateway's policies
 * and constraints would decide: it throws a `GatewayFailure` to refuse. It runs for callers'
 * writes only (never for seeding), after the row access of `scope` has passed, with the stored
 * rows of the table as they are before this write (and, for an insert, the rows the same
 * statement wrote before it).
 */
export interface WriteCheckContext {
  state: State;
  actor: Actor;
  method: "POST" | "PATCH" | "DELETE";
  /** The row before the write (PATCH, DELETE). */
  before?: Row;
  /** The row the write stores (POST, PATCH). */
  after?: Row;
  rows: Row[];
}

export type WriteCheck = (ctx: WriteCheckContext) => void;

const writeChecks = new Map<string, WriteCheck>();

export function registerWriteCheck(table: string, check: WriteCheck): void {
  writeChecks.set(table, check);
}

export function findWriteCheck(table: string): WriteCheck | undefined {
  return writeChecks.get(table);
}

/**
 * Tables every run starts with. Subsystems append theirs here; `reset` brings the registry back
 * to this list.
 */
export const TABLES: TableOptions[] = [
  { name: "profiles", scope: "profile", idKind: "none" },
  {
    name: "organizations",
    scope: "organization",
    organizationColumn: "id",
    writeRoles: ["team_admin"],
    defaults: { created_at: "now" },
  },
  {
    name: "teams",
    scope: "team",
    teamColumn: "id",
    writeRoles: ["team_admin"],
    defaults: { status: "active", created_at: "now" },
    // The kind of space a team is. Seeds often give only `team_type`; a given kind is kept so a
    // test can still turn a team into a personal space.
    generated: {
      space_kind: (row) =>
        row.space_kind !== undefined ? row.space_kind : row.team_type === "personal" ? "personal" : "team",
    },
  },
  { name: "email_handling_events", scope: "team", idKind: "serial", defaults: { created_at: "now" } },
  {
    name: "audit_logs",
    scope: "team",
    idKind: "serial",
    defaults: { created_at: "now" },
    // A team's rows as every team-scoped table; a row of the organization itself (no team, as
    // the guidance draft's audit writes it) is reached by the organization's members.
    accessRule: (state, actor) => {
      const def = state.tables.get("audit_logs")!;
      return (row) => {
        if (row.team_id !== null && row.team_id !== undefined) return rowAccess(def, row, actor, state.memberships);
        const member = state.memberships.some((m) => m.profile_id === actor.profileId && m.organization_id === row.organization_id);
        return member ? "write" : "none";
      };
    },
  },
];
