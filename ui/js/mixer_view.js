// The mixer under the panels: BeatMix, AutoMix and the swap buttons (which send
// through movie_commands.js), the crossfader, and the players' pans (bound
// vars). The crossfader runs -100 (Player A only) .. 100 (Player B only) and
// shows mixer.crossfader, 0 .. 100.

import { Bindings } from './bindings.js';
import { setSliderValue, wireSlider } from './sliders.js';

export class MixerView {
  constructor({ stage, connection }) {
    const root = stage.querySelector('#mixer');
    this.crossfader = root.querySelector('#crossfader');
    wireSlider(this.crossfader, (value) => connection.fs('IDC_FS_FADE', value));
    this.bindings = Bindings.within(root);
    this.sections = ['mixer', ...this.bindings.sections];
  }

  update(state, changed) {
    this.bindings.update(state, changed);
    const crossfader = state.mixer?.crossfader;
    if (changed.has('mixer') && crossfader !== undefined) setSliderValue(this.crossfader, crossfader * 2 - 100);
  }
}
