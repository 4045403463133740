// The working-folder report (OSC 7) that shells send from their prompt hook.

// The folder a report names, or null when the report is malformed. Windows drive paths
// arrive as file:///C:/work and lose their leading slash.
export function parseOsc7(data: string): string | null {
  const m = /^file:\/\/[^/]*(\/[\s\S]*)$/.exec(data);
  if (!m) return null;
  let path: string;
  try {
    path = decodeURIComponent(m[1]);
  } catch {
    return null;
  }
  if (/^\/[A-Za-z]:/.test(path)) path = path.slice(1);
  return path === '' ? null : path;
}
