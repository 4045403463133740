// What every settings section is given: the values to show (fallbacks filled in), the store's
// own settings (null before the configuration is loaded; some keys show differently when they
// are absent) and the one way to change them.
import type { Settings } from '../model/records';

export interface SectionProps {
  shown: Settings;
  raw: Settings | null;
  update: (patch: Partial<Settings>) => void;
}
