// What opens at start-up (the saved tabs, the pinned entries or nothing) and the pinned list.
import { useTranslate } from '../store/useTranslate';
import { appStore, useAppStore } from '../store/appStore';
import { Group, Hint } from './controls';
import { STARTUP_CHOICES, pinnedLabel, startupChoice, startupPatch, type StartupChoice } from './model';
import type { SectionProps } from './sectionProps';

export function StartupSection({ shown, update }: SectionProps) {
  const t = useTranslate();
  const servers = useAppStore((s) => s.servers);
  const choice = startupChoice(shown);
  return (
    <>
      <Group title={t('settings.startupMode')}>
        <div className="startup-choices" role="radiogroup">
          {STARTUP_CHOICES.map((c) => (
            <label key={c.value} className="set-check">
              <input
                type="radio"
                name="startupMode"
                value={c.value}
                checked={choice === c.value}
                onChange={() => update(startupPatch(c.value as StartupChoice))}
              />
              <span>{t(c.label)}</span>
            </label>
          ))}
        </div>
        <Hint>{t('settings.startupHint')}</Hint>
      </Group>
      <Group title={t('settings.pinnedList')}>
        {shown.pinnedServers.length === 0 ? (
          <div className="set-empty">{t('settings.noPinned')}</div>
        ) : (
          <ul className="pinned-list">
            {shown.pinnedServers.map((id) => (
              <li key={id} className="pinned-row" data-pin={id}>
                <span className="pinned-name">{pinnedLabel(id, servers)}</span>
                <button
                  type="button"
                  className="icon-btn"
                  title={t('tab.unpin')}
                  onClick={() => appStore.getState().togglePin(id)}
                >
                  ✕
                </button>
              </li>
            ))}
          </ul>
        )}
      </Group>
    </>
  );
}
