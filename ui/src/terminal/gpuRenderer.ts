// The emulator's GPU renderer. A software-rendered WebGL context (the usual case under a
// virtual display, and on WebKitGTK without a GPU) draws slower than the DOM renderer and
// delays keystroke echo, so it is used only on real hardware; any failure leaves the
// emulator on its DOM renderer. WebKit gives every renderer the same name, so the desktop
// window cannot be told apart here: its host turns WebGL off where GL is drawn by the CPU.
import type { Terminal } from '@xterm/xterm';
import { WebglAddon } from '@xterm/addon-webgl';

export const isSoftwareRenderer = (name: string): boolean =>
  /swiftshader|llvmpipe|lavapipe|softpipe|software|basic render/i.test(name);

let hardware: boolean | undefined;

// Probed once per page: every pane of a window gets the same answer.
export function hardwareWebgl(makeCanvas: () => HTMLCanvasElement = () => document.createElement('canvas')): boolean {
  if (hardware !== undefined) return hardware;
  hardware = false;
  try {
    const gl = makeCanvas().getContext('webgl2', { failIfMajorPerformanceCaveat: true });
    if (gl) {
      const info = gl.getExtension('WEBGL_debug_renderer_info');
      const name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '');
      hardware = !isSoftwareRenderer(name);
      gl.getExtension('WEBGL_lose_context')?.loseContext();
    }
  } catch {
    hardware = false;
  }
  return hardware;
}

// Loads the renderer when the hardware allows; gives the add-on, or null on the DOM renderer.
export function loadGpuRenderer(term: Terminal): WebglAddon | null {
  if (!hardwareWebgl()) return null;
  let addon: WebglAddon | null = null;
  try {
    // WebKitGTK shows the frames of a canvas whose drawing buffer is discarded late, which
    // lags every echoed key; a preserved buffer is shown as soon as it is drawn.
    addon = new WebglAddon(true);
    const gpu = addon;
    gpu.onContextLoss(() => gpu.dispose());
    term.loadAddon(gpu);
    return gpu;
  } catch {
    addon?.dispose();
    return null;
  }
}
