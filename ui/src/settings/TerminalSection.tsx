// Cursor, agent detection, notifications and the webhook, right-click and link behaviour, the
// default shell and the other terminal options, the file-manager verb, the screenshot paste and
// the scrollback.
import { useState } from 'react';
import { backend } from '../bridge/backend';
import { useTranslate } from '../store/useTranslate';
import type { TranslateFn } from '../i18n/translate';
import { confirmDialog } from '../interaction/confirm';
import { appStore, useAppStore } from '../store/appStore';
import type { SectionProps } from './sectionProps';
import { Check, Group, Hint, Row, Slider } from './controls';
import {
  SETTINGS_TOASTS,
  SHELL_CHOICES,
  WEBHOOK_TEST_TEXT,
  canTestWebhook,
  clearImagesTarget,
  copyOnSelectShown,
  shownLinkClick,
  shownWordSeparator,
  webhookMinutes,
} from './model';
import { errorText } from '../lib/errorText';
import { useEditedText } from '../lib/editedText';

const toast = (...args: Parameters<ReturnType<typeof appStore.getState>['showToast']>) => appStore.getState().showToast(...args);
const failed = (e: unknown) => toast(errorText(e), SETTINGS_TOASTS.errorMs, 'warn');

export interface TerminalSectionProps extends SectionProps {
  // Whether the file-manager verb is installed, as last read; null while unknown.
  contextMenu: boolean | null;
  setContextMenu: (installed: boolean) => void;
}

export function TerminalSection({ shown, raw, update, contextMenu, setContextMenu }: TerminalSectionProps) {
  const t = useTranslate();
  const copy = copyOnSelectShown(shown);
  return (
    <>
      <Group title={t('settings.cursor')}>
        <Row label={t('settings.cursorStyle')} name="cursorStyle">
          <select name="cursorStyle" value={shown.cursorStyle} onChange={(e) => update({ cursorStyle: e.target.value })}>
            <option value="bar">{t('settings.cursorBar')}</option>
            <option value="block">{t('settings.cursorBlock')}</option>
            <option value="underline">{t('settings.cursorUnderline')}</option>
          </select>
        </Row>
        <Check name="cursorBlink" label={t('settings.cursorBlink')} checked={shown.cursorBlink} onChange={(cursorBlink) => update({ cursorBlink })} />
      </Group>

      <Group title={t('settings.ai')}>
        <Check name="agentDetect" label={t('settings.agentDetect')} checked={shown.agentDetect} onChange={(agentDetect) => update({ agentDetect })} />
        <Check
          name="quickApprove"
          label={t('settings.quickApprove')}
          checked={shown.quickApprove}
          disabled={!shown.agentDetect}
          onChange={(quickApprove) => update({ quickApprove })}
        />
        <Check name="remoteUsage" label={t('settings.remoteUsage')} checked={shown.remoteUsage} onChange={(remoteUsage) => update({ remoteUsage })} />
        <Hint>{t('settings.remoteUsageHint')}</Hint>
      </Group>

      <Group title={t('settings.notifications')}>
        <Check
          name="notifyEnabled"
          label={t('settings.notifyEnabled')}
          checked={shown.notifyEnabled}
          disabled={!shown.agentDetect}
          onChange={(notifyEnabled) => update({ notifyEnabled })}
        />
        <Check
          name="notifyAgentsOnly"
          label={t('settings.notifyAgentsOnly')}
          checked={shown.notifyAgentsOnly}
          disabled={!shown.notifyEnabled}
          onChange={(notifyAgentsOnly) => update({ notifyAgentsOnly })}
        />
        <WebhookRows shown={shown} update={update} t={t} />
      </Group>

      <Group title={t('settings.behavior')}>
        <Row label={t('settings.rightClick')} name="rightClick">
          <select name="rightClick" value={shown.rightClick} onChange={(e) => update({ rightClick: e.target.value })}>
            <option value="menu">{t('settings.rcMenu')}</option>
            <option value="paste">{t('settings.rcPaste')}</option>
            <option value="smart">{t('settings.rcSmart')}</option>
          </select>
        </Row>
        <Hint>{t('settings.rcHint')}</Hint>
        <Row label={t('settings.linkClick')} name="linkClick">
          <select name="linkClick" value={shownLinkClick(raw)} onChange={(e) => update({ linkClick: e.target.value })}>
            <option value="click">{t('settings.linkClickPlain')}</option>
            <option value="ctrl">{t('settings.linkClickCtrl')}</option>
          </select>
        </Row>
        <Hint>{t('settings.linkClickHint')}</Hint>
        <Row label={t('settings.defaultShell')} name="defaultShell">
          <select name="defaultShell" value={shown.defaultShell} onChange={(e) => update({ defaultShell: e.target.value })}>
            {SHELL_CHOICES.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label ?? t('settings.shellAuto')}
              </option>
            ))}
            {/* A program set by hand in the file stays choosable as it is. */}
            {!SHELL_CHOICES.some((c) => c.value === shown.defaultShell) && (
              <option value={shown.defaultShell}>{shown.defaultShell}</option>
            )}
          </select>
        </Row>
        <Row label={t('settings.wordSeparator')} name="wordSeparator">
          <input
            type="text"
            name="wordSeparator"
            className="mono"
            spellCheck={false}
            value={shownWordSeparator(raw)}
            onChange={(e) => update({ wordSeparator: e.target.value })}
          />
        </Row>
        <Hint>{t('settings.wordSeparatorHint')}</Hint>
        <Check
          name="copyOnSelect"
          label={t('settings.copyOnSelect')}
          checked={copy.checked}
          disabled={copy.disabled}
          onChange={(copyOnSelect) => update({ copyOnSelect })}
        />
        <Check name="autoReconnect" label={t('settings.autoReconnect')} checked={shown.autoReconnect} onChange={(autoReconnect) => update({ autoReconnect })} />
        <Check
          name="confirmQuit"
          label={t('settings.confirmQuit')}
          checked={raw?.confirmQuit !== false}
          onChange={(confirmQuit) => update({ confirmQuit })}
        />
        <Check
          name="pasteWarnMultiline"
          label={t('settings.pasteWarnMultiline')}
          checked={raw?.pasteWarnMultiline === true}
          onChange={(pasteWarnMultiline) => update({ pasteWarnMultiline })}
        />
        <Check name="visualBell" label={t('settings.visualBell')} checked={shown.visualBell} onChange={(visualBell) => update({ visualBell })} />
        <Check
          name="contextMenu"
          label={t('settings.contextMenu')}
          checked={contextMenu === true}
          onChange={(enabled) => {
            // The box shows the new state only once the entries are really written or removed.
            backend.setContextMenu(enabled).then(
              () => setContextMenu(enabled),
              (e: unknown) => toast(errorText(e), SETTINGS_TOASTS.contextMenuErrorMs, 'warn'),
            );
          }}
        />
      </Group>

      <Group title={t('paste.section')}>
        <Check name="pasteUpload" label={t('paste.setting')} checked={shown.pasteUpload} onChange={(pasteUpload) => update({ pasteUpload })} />
        <Hint>{t('paste.settingHint')}</Hint>
        <ClearImagesButton t={t} />
      </Group>

      <Group title={t('settings.scrollback')}>
        <Slider
          label={t('settings.scrollback')}
          name="scrollback"
          value={shown.scrollback}
          min={1000}
          max={500000}
          step={1000}
          shown={`${shown.scrollback.toLocaleString()} ${t('settings.lines')}`}
          onChange={(scrollback) => update({ scrollback })}
        />
      </Group>
    </>
  );
}

function WebhookRows({ shown, update, t }: Pick<TerminalSectionProps, 'shown' | 'update'> & { t: TranslateFn }) {
  const [sending, setSending] = useState(false);
  const url = shown.webhookUrl;
  const sendTest = (): void => {
    setSending(true);
    backend
      .sendWebhook(url.trim(), WEBHOOK_TEST_TEXT)
      .then(() => toast(t('settings.webhookSent'), SETTINGS_TOASTS.successMs, 'success'), failed)
      .finally(() => setSending(false));
  };
  const noUrl = !canTestWebhook(url);
  return (
    <>
      <Row label={t('settings.webhook')} name="webhookUrl">
        <input
          type="text"
          name="webhookUrl"
          spellCheck={false}
          placeholder="https://hooks.slack.com/services/T000/B000/XXXX"
          value={url}
          onChange={(e) => update({ webhookUrl: e.target.value })}
        />
        <button type="button" className="btn webhook-test" disabled={!canTestWebhook(url) || sending} onClick={sendTest}>
          {t('settings.webhookTest')}
        </button>
      </Row>
      <Hint>{t('settings.webhookHint')}</Hint>
      <Row label={t('settings.webhookDelay')} name="webhookDelayMin">
        <MinutesField name="webhookDelayMin" value={shown.webhookDelayMin} disabled={noUrl} onChange={(n) => update({ webhookDelayMin: n })} />
      </Row>
      <Row label={t('settings.webhookRepeat')} name="webhookRepeatMin">
        <MinutesField name="webhookRepeatMin" value={shown.webhookRepeatMin} disabled={noUrl} onChange={(n) => update({ webhookRepeatMin: n })} />
      </Row>
    </>
  );
}

interface MinutesFieldProps {
  name: string;
  value: number;
  disabled: boolean;
  onChange: (minutes: number) => void;
  id?: string;
}

// Every change stores the number typed (0 for a negative or non-numeric entry); the text stays
// as typed until the field is left.
function MinutesField({ name, value, disabled, onChange, id }: MinutesFieldProps) {
  const field = useEditedText(String(value));
  return (
    <input
      type="number"
      id={id}
      name={name}
      min={0}
      max={120}
      disabled={disabled}
      value={field.text}
      onChange={(e) => {
        field.edit(e.target.value);
        onChange(webhookMinutes(e.target.value));
      }}
      onBlur={field.done}
    />
  );
}

function ClearImagesButton({ t }: { t: TranslateFn }) {
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const target = clearImagesTarget(tabs, activeTabId);
  const clear = async (): Promise<void> => {
    const name = target.name ?? t('paste.local');
    if (!(await confirmDialog(t('paste.clearConfirm', { target: name })))) return;
    try {
      const n = await backend.clearPasteImages(target.serverId);
      toast(t('paste.cleared', { n }), SETTINGS_TOASTS.successMs, 'success');
    } catch (e) {
      failed(e);
    }
  };
  return (
    <button type="button" className="btn clear-images" onClick={() => void clear()}>
      {t('paste.clearBtn')}
    </button>
  );
}
