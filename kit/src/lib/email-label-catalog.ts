// Reading a team space's label catalogue from the gateway, and the feed filters that keep a
// member to the mails whose restricted labels they may see.

import { type LabelDef, type LabelIndex, indexLabels, labelRowToDef } from "./email-labels";
import { isSchemaMissingError, orviaDbFetch } from "./orvia-db";

export const LABEL_COLUMNS =
  "id,key,name,description,examples,color,enabled,allow_overlap,visibility,visible_profile_ids,sort_order,parent_id,created_at,updated_at";

// Either alternative lets a feed row through.
export type FeedFilters = [Record<string, string>, Record<string, string>];

export interface LabelViewer {
  profileId: string;
  catalog: LabelDef[];
  index: LabelIndex;
  feedFilters: FeedFilters | null;
}

// Equal sort orders fall back to the names in Chinese collation (the engine's own collator).
export function sortLabelCatalog(catalog: LabelDef[]): LabelDef[] {
  return catalog.sort((a, b) => a.sortOrder - b.sortOrder || a.name.localeCompare(b.name, "zh"));
}

// An older gateway without the catalogue, or without one of its later columns, has no labels.
function isOlderCatalogue(error: unknown): boolean {
  return isSchemaMissingError(error) || (error instanceof Error && /team_id|allow_overlap|examples|parent_id/i.test(error.message));
}

export async function loadLabelCatalog(organizationId: string, teamId: string | null | undefined): Promise<LabelDef[]> {
  if (!teamId) return [];
  let rows: Array<Record<string, unknown>>;
  try {
    rows =
      (await orviaDbFetch<Array<Record<string, unknown>> | undefined>("email_labels", {
        query: {
          select: LABEL_COLUMNS,
          "organization_id.eq": organizationId,
          "team_id.eq": teamId,
          order: "sort_order.asc",
          limit: 500,
        },
      })) ?? [];
  } catch (error) {
    if (isOlderCatalogue(error)) return [];
    throw error;
  }
  const keyById = new Map<unknown, string>();
  for (const row of rows) keyById.set(row.id, String(row.key ?? ""));
  return sortLabelCatalog(
    rows.map((row) => labelRowToDef(row, row.parent_id == null ? null : (keyById.get(row.parent_id) ?? null))),
  );
}

export function viewerFeedFilters(catalog: readonly LabelDef[], profileId: string): FeedFilters | null {
  if (!catalog.some((label) => label.visibility === "members")) return null;
  // The pattern's own characters and the list's separator cannot be part of an id.
  const id = profileId.replace(/[%_\\,]/g, "");
  return [{ "label_viewers_text.is": "null" }, { "label_viewers_text.like": `%,${id},%` }];
}

export async function loadLabelViewer(
  organizationId: string,
  teamId: string | null | undefined,
  profileId: string,
): Promise<LabelViewer> {
  const catalog = await loadLabelCatalog(organizationId, teamId);
  return { profileId, catalog, index: indexLabels(catalog), feedFilters: viewerFeedFilters(catalog, profileId) };
}
