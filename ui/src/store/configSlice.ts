// The configuration's part of the store: the loaded file's settings, servers, groups and
// snippets, and the changes written back to it. Settings changes are saved together once they
// come to rest; a refused change of the server list is shown and the list read again.
import { translate } from '../i18n/translate';
import { errorText } from '../lib/errorText';
import type { Config, GroupChange, Server, Settings } from '../model/records';
import { reorder } from './reorder';
import { defaultSettings } from './settings';
import { COLLAPSED_FOLDERS_KEY, folderOf, TIMING, type ConfigState, type SliceContext } from './state';

// The back end's refusal to write the page's copy of an entry (or of a group) that servers.toml
// no longer holds as the page showed it: the file was edited by hand since the list was read.
const CONFIG_CHANGED_HEAD = 'CONFIG_CHANGED:';
export const isConfigChanged = (e: unknown): boolean => errorText(e).startsWith(CONFIG_CHANGED_HEAD);

// `upsertServer` found the entry (`saveSnippets` the list) changed on disk: the list was read
// again and the user told so.
export class ListChangedOnDisk extends Error {}

// `upsertServer` saved the entry but could not store its secret. The editor keeps the saved id,
// so that saving again updates that entry instead of creating a second one.
export class SecretNotStored extends Error {
  constructor(
    readonly saved: Server,
    readonly reason: unknown,
  ) {
    super(errorText(reason));
  }
}

export function createConfigSlice({ deps, set, get, log, read, write }: SliceContext): ConfigState {
  const { backend } = deps;

  let settingsTimer: ReturnType<typeof setTimeout> | undefined;
  let settingsSavesInFlight = 0;
  // Changes made before any configuration was loaded: saving then would overwrite every
  // stored setting with defaults, so they wait and go on top of the loaded settings.
  let preloadPatch: Partial<Settings> = {};
  // The settings and the group list as the page last read them from the file or wrote them.
  // A save goes with them, so that the back end writes only the settings the user changed and
  // no list over one that was changed by hand since.
  let settingsBase: Settings | undefined;
  let foldersBase: string[] | undefined;

  const saveSettingsNow = async (): Promise<void> => {
    settingsTimer = undefined;
    const settings = get().settings;
    if (!settings) return;
    settingsSavesInFlight++;
    try {
      await backend.saveSettings(settings, settingsBase);
      settingsBase = settings;
    } catch (e) {
      log('updateSettings', e);
    } finally {
      settingsSavesInFlight--;
    }
  };
  const scheduleSettingsSave = (): void => {
    if (settingsTimer !== undefined) clearTimeout(settingsTimer);
    settingsTimer = setTimeout(() => void saveSettingsNow(), TIMING.settingsSaveMs);
  };

  // The list is read again so that what the panel shows is what the file holds; the reading
  // is awaited where the caller goes on from the new list.
  const reloadAfter = (action: string): Promise<void> =>
    get()
      .loadConfig()
      .catch((err: unknown) => log(action, err));
  // An entry the file no longer holds was edited or removed by hand since the list was read:
  // the user is told so, in their language, and the list shows the file as it is now.
  const changedOnDisk = (action: string): Promise<void> => {
    get().showToast(translate(get().locale, 'sidebar.configChanged'), TIMING.commandErrorToastMs, 'warn');
    return reloadAfter(action);
  };
  // A refused change of the list (order, groups, a deletion) is shown, and the list is read
  // again.
  const listSaveRefused = (action: string, e: unknown): Promise<void> => {
    if (isConfigChanged(e)) return changedOnDisk(action);
    log(action, e);
    get().showToast(errorText(e), TIMING.commandErrorToastMs, 'warn');
    return reloadAfter(action);
  };
  const saveFolderList = async (action: string, names: string[], group?: GroupChange): Promise<boolean> => {
    // The back end writes in the order the saves were sent, so the next save goes against this
    // list; a refused one reads the file again, which sets the base anew.
    const base = foldersBase;
    foldersBase = names;
    try {
      await backend.saveFolders(names, group, base);
      return true;
    } catch (e) {
      await listSaveRefused(action, e);
      return false;
    }
  };

  // The sidebar remembers which groups are collapsed by name; a renamed group stays collapsed.
  const renameCollapsed = (oldName: string, newName: string): void => {
    const text = read(COLLAPSED_FOLDERS_KEY);
    if (text === null) return;
    try {
      const list: unknown = JSON.parse(text);
      if (!Array.isArray(list) || !list.includes(oldName)) return;
      write(COLLAPSED_FOLDERS_KEY, JSON.stringify(list.map((n) => (n === oldName ? newName : n))));
    } catch {
      // unreadable: the sidebar starts with every group open
    }
  };

  return {
    config: null,
    configError: null,
    settings: null,
    servers: [],
    folders: [],
    snippets: [],

    updateSettings(patch) {
      const { settings, themeId, config } = get();
      set({ settings: { ...(settings ?? defaultSettings(themeId)), ...patch } });
      if (patch.theme) get().setTheme(patch.theme);
      if (config === null) preloadPatch = { ...preloadPatch, ...patch };
      else scheduleSettingsSave();
    },

    async loadConfig() {
      let config: Config;
      try {
        config = await backend.loadConfig();
      } catch (e) {
        // Shown where the list would be: an empty list would read as "nothing saved".
        set({ configError: errorText(e) });
        throw e;
      }
      const current = get().settings;
      let settings = config.settings ?? defaultSettings(get().themeId);
      if (get().config === null && Object.keys(preloadPatch).length > 0) {
        settings = { ...settings, ...preloadPatch };
        preloadPatch = {};
        settingsBase = config.settings;
        scheduleSettingsSave();
      } else if (current && (settingsTimer !== undefined || settingsSavesInFlight > 0)) {
        // The file may not hold the newest settings yet; the save under way will. Its base
        // stays what the page's copy was made from.
        settings = current;
      } else {
        settingsBase = config.settings;
      }
      foldersBase = (config.folders ?? []).map((f) => f.name);
      set({
        config,
        configError: null,
        settings,
        servers: config.servers ?? [],
        folders: foldersBase,
        snippets: config.snippets ?? [],
      });
    },

    async saveSnippets(list) {
      const base = get().snippets;
      set({ snippets: list });
      let failure: { error: unknown } | null = null;
      try {
        await backend.saveSnippets(list, base);
      } catch (e) {
        // A snippet added or edited by hand since the list was read would be lost.
        if (isConfigChanged(e)) {
          await changedOnDisk('saveSnippets');
          throw new ListChangedOnDisk(errorText(e));
        }
        log('saveSnippets', e);
        failure = { error: e };
      }
      await get().loadConfig().catch((e: unknown) => log('saveSnippets', e));
      // After the reload, so that the list shows what the file holds; the caller learns that
      // its list was not stored.
      if (failure) throw failure.error;
    },

    async upsertServer(entry, secret, base) {
      const isNew = !entry.id;
      const copyFrom = get().secretCopySrc;
      let saved: Server;
      try {
        saved = await backend.saveServer(entry, isNew ? undefined : base);
      } catch (e) {
        if (!isConfigChanged(e)) throw e;
        await changedOnDisk('upsertServer');
        throw new ListChangedOnDisk(errorText(e));
      }
      if (secret) {
        try {
          await backend.setSecret(saved.id, secret);
        } catch (e) {
          // The entry is in the file: the list shows it even though its secret is not stored.
          await reloadAfter('upsertServer');
          throw new SecretNotStored(saved, e);
        }
      } else if (isNew && copyFrom) await backend.copySecret(copyFrom, saved.id).catch(() => {});
      await get().loadConfig();
      return saved;
    },

    async removeServer(id) {
      try {
        await backend.deleteServer(id);
      } catch (e) {
        void listSaveRefused('removeServer', e);
        throw e;
      }
      await get().loadConfig();
    },

    assignFolder(entryId, folder) {
      const { servers } = get();
      const entry = servers.find((s) => s.id === entryId);
      if (!entry || folderOf(entry) === (folder || null)) return;
      const moved: Server = { ...entry, folder };
      set({ servers: servers.map((s) => (s === entry ? moved : s)) });
      // Only the group changes: against the entry as shown, so a field edited by hand since is
      // not written back from this copy.
      backend.saveServer(moved, entry).catch((e: unknown) => void listSaveRefused('assignFolder', e));
    },

    createFolder(name) {
      const trimmed = name.trim();
      const { folders } = get();
      if (!trimmed || folders.includes(trimmed)) return;
      const next = [...folders, trimmed];
      set({ folders: next });
      void saveFolderList('createFolder', next);
    },

    async renameFolder(oldName, newName) {
      const name = newName.trim();
      const { folders, servers } = get();
      if (!name || name === oldName || folders.includes(name) || !folders.includes(oldName)) return;
      const members = servers.filter((s) => folderOf(s) === oldName);
      const nextFolders = folders.map((f) => (f === oldName ? name : f));
      renameCollapsed(oldName, name);
      set({ folders: nextFolders, servers: servers.map((s) => (folderOf(s) === oldName ? { ...s, folder: name } : s)) });
      // The entries and the list in one write: saved apart, an entry changed by hand would stay
      // under the old name, and the back end, which lists every group an entry names, would
      // bring the old group back beside the new one. Refused, the group keeps its old name, and
      // so does its collapsed mark.
      if (!(await saveFolderList('renameFolder', nextFolders, { name: oldName, newName: name, members }))) {
        renameCollapsed(name, oldName);
      }
    },

    async deleteFolder(name) {
      const { folders, servers } = get();
      const members = servers.filter((s) => folderOf(s) === name);
      const nextFolders = folders.filter((f) => f !== name);
      set({ folders: nextFolders, servers: servers.map((s) => (folderOf(s) === name ? { ...s, folder: null } : s)) });
      // The entries leave the group in the same write as the list, for the reason given at
      // renameFolder.
      await saveFolderList('deleteFolder', nextFolders, { name, newName: null, members });
    },

    moveFolder(name, target, after) {
      const folders = reorder(get().folders, (f) => f, name, target, after);
      if (folders !== get().folders) set({ folders });
    },

    persistFolderOrder() {
      void saveFolderList('persistFolderOrder', get().folders);
    },

    moveServer(entryId, targetId, after) {
      const servers = reorder(get().servers, (s) => s.id, entryId, targetId, after);
      if (servers !== get().servers) set({ servers });
    },
    persistServerOrder() {
      backend.saveServerOrder(get().servers.map((s) => s.id)).catch((e: unknown) => void listSaveRefused('persistServerOrder', e));
    },

    togglePin(key) {
      const pinned = get().settings?.pinnedServers ?? [];
      get().updateSettings({
        pinnedServers: pinned.includes(key) ? pinned.filter((k) => k !== key) : [...pinned, key],
      });
    },
  };
}
