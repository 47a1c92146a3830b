// Player A and Player B: built from the template (deck_builder.js), their values
// shown by binding (bindings.js), their sliders (data-fs-slide="CMD") sending
// CMD "deck_value" while they move, or with data-send-on="change" when released.

import { Bindings } from './bindings.js';
import { buildDecks } from './deck_builder.js';
import { wireSlider } from './sliders.js';

export class DeckView {
  constructor({ stage, connection }) {
    const decks = buildDecks(stage);
    decks.forEach((deck, index) => {
      for (const input of deck.querySelectorAll('[data-fs-slide]')) {
        wireSlider(input, (value) => connection.fs(input.dataset.fsSlide, `${index + 1}_${value}`));
      }
    });
    this.bindings = Bindings.within(...decks);
    this.sections = this.bindings.sections;
  }

  update(state, changed) {
    this.bindings.update(state, changed);
  }
}
