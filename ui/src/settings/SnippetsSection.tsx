// The snippets, edited on a working copy and saved together. A failed save says so and keeps
// the working copy, so nothing typed is lost; one refused because the file's list was changed by
// hand puts the typed rows after the list as the file holds it.
import { useState, type Dispatch, type SetStateAction } from 'react';
import { useTranslate } from '../store/useTranslate';
import { appStore, ListChangedOnDisk } from '../store/appStore';
import type { Snippet } from '../model/records';
import { Group, Hint } from './controls';
import { SETTINGS_TOASTS, newSnippetRow, snippetRowsOnFile, snippetsToSave } from './model';
import { errorText } from '../lib/errorText';

export interface SnippetDraft {
  rows: Snippet[];
  dirty: boolean;
}

// Saves the rows worth keeping: 'saved' when they are stored, 'changedOnDisk' when the file's
// list was changed by hand (the store has said so), 'failed' otherwise.
export async function saveSnippetRows(
  rows: readonly Snippet[],
  save: (list: Snippet[]) => Promise<void>,
  toast: (text: string, ms: number, variant: 'success' | 'warn') => void,
  savedText: string,
): Promise<'saved' | 'changedOnDisk' | 'failed'> {
  try {
    await save(snippetsToSave(rows));
  } catch (e) {
    if (e instanceof ListChangedOnDisk) return 'changedOnDisk';
    toast(errorText(e), SETTINGS_TOASTS.errorMs, 'warn');
    return 'failed';
  }
  toast(savedText, SETTINGS_TOASTS.successMs, 'success');
  return 'saved';
}

export interface SnippetsSectionProps {
  draft: SnippetDraft;
  setDraft: Dispatch<SetStateAction<SnippetDraft>>;
}

export function SnippetsSection({ draft, setDraft }: SnippetsSectionProps) {
  const t = useTranslate();
  const [saving, setSaving] = useState(false);
  const edit = (rows: Snippet[]): void => setDraft({ rows, dirty: true });
  const patchRow = (i: number, patch: Partial<Snippet>): void =>
    edit(draft.rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));

  const save = async (): Promise<void> => {
    setSaving(true);
    const { rows } = draft;
    try {
      const s = appStore.getState();
      const shown = s.snippets;
      const outcome = await saveSnippetRows(rows, (list) => s.saveSnippets(list), s.showToast, t('snippet.saved'));
      if (outcome === 'changedOnDisk') {
        const now = appStore.getState().snippets;
        setDraft((d) => (d.rows === rows ? { rows: snippetRowsOnFile(rows, shown, now), dirty: true } : d));
      }
      if (outcome !== 'saved') return;
      // The stored list (with the ids the back end gave) replaces the copy, unless it was
      // edited while the save ran.
      setDraft((d) => (d.rows === rows ? { rows: appStore.getState().snippets, dirty: false } : d));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Group title={t('settings.snippets')}>
      <Hint>{t('snippet.hint')}</Hint>
      {draft.rows.length === 0 && <div className="set-empty">{t('snippet.empty')}</div>}
      <div className="snippet-rows">
        {draft.rows.map((row, i) => (
          // Rows have no stable key before they are saved; their place is their identity here.
          <div key={i} className="snippet-row">
            <div className="snippet-head">
              <input
                type="text"
                name="snippetName"
                aria-label={t('snippet.name')}
                placeholder={t('snippet.name')}
                value={row.name}
                onChange={(e) => patchRow(i, { name: e.target.value })}
              />
              <label className="set-check">
                <input type="checkbox" checked={row.sendEnter} onChange={(e) => patchRow(i, { sendEnter: e.target.checked })} />
                <span>{t('snippet.sendEnter')}</span>
              </label>
              <button
                type="button"
                className="icon-btn"
                title={t('common.delete')}
                onClick={() => edit(draft.rows.filter((_, j) => j !== i))}
              >
                ×
              </button>
            </div>
            <textarea
              name="snippetBody"
              rows={2}
              spellCheck={false}
              aria-label={t('snippet.body')}
              placeholder={t('snippet.body')}
              value={row.body}
              onChange={(e) => patchRow(i, { body: e.target.value })}
            />
          </div>
        ))}
      </div>
      <div className="snippet-actions">
        <button type="button" className="btn snippet-add" onClick={() => edit([...draft.rows, newSnippetRow()])}>
          {`+ ${t('snippet.add')}`}
        </button>
        <button type="button" className="btn btn-primary snippet-save" disabled={!draft.dirty || saving} onClick={() => void save()}>
          {t('common.save')}
        </button>
      </div>
    </Group>
  );
}
