// What the program is, a short manual, the configuration file, and the export and import.
import { backend } from '../bridge/backend';
import { useTranslate } from '../store/useTranslate';
import { appStore } from '../store/appStore';
import { Group, Hint } from './controls';
import { SETTINGS_TOASTS } from './model';
import type { TransferMode } from './transfer';
import { errorText } from '../lib/errorText';

export const MANUAL_ENTRIES = [
  'servers',
  'local',
  'quick',
  'folders',
  'tabs',
  'sftp',
  'agent',
  'paste',
  'palette',
  'jumpAgent',
  'webhook',
  'snippet',
  'forward',
  'edit',
  'transcript',
  'termKeys',
] as const;

export interface AboutSectionProps {
  configPath: string | null;
  openTransfer: (mode: TransferMode) => void;
}

export function AboutSection({ configPath, openTransfer }: AboutSectionProps) {
  const t = useTranslate();
  const open = (reveal: boolean): void => {
    backend
      .openConfig(reveal)
      .catch((e: unknown) => appStore.getState().showToast(errorText(e), SETTINGS_TOASTS.errorMs, 'warn'));
  };
  return (
    <>
      <div className="about-head">
        <h2>Parlowen</h2>
        <p>{t('settings.aboutText')}</p>
      </div>
      <Group title={t('manual.title')}>
        <ol className="manual">
          {MANUAL_ENTRIES.map((entry) => (
            <li key={entry}>
              <b>{t(`manual.${entry}T`)}</b>
              {' — '}
              {t(`manual.${entry}B`)}
            </li>
          ))}
        </ol>
      </Group>
      <Group title={t('settings.configFile')}>
        <div className="config-row">
          <code className="config-path" title={configPath ?? undefined}>
            {configPath ?? '…'}
          </code>
          <button type="button" className="btn config-open" disabled={configPath === null} onClick={() => open(false)}>
            {t('settings.configOpen')}
          </button>
          <button type="button" className="btn config-reveal" disabled={configPath === null} onClick={() => open(true)}>
            {t('settings.configReveal')}
          </button>
        </div>
        <Hint>{t('settings.configHint')}</Hint>
      </Group>
      <Group title={t('transfer.section')}>
        <div className="transfer-row">
          <button type="button" className="btn transfer-export" onClick={() => openTransfer('export')}>
            {t('transfer.exportTitle')}
          </button>
          <button type="button" className="btn transfer-import" onClick={() => openTransfer('import')}>
            {t('transfer.importTitle')}
          </button>
        </div>
        <Hint>{t('transfer.sectionHint')}</Hint>
      </Group>
    </>
  );
}
