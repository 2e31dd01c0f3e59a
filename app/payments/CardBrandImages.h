#pragma once
// The card brands' marks that the payment screens show ("visa.png", "master.png",
// "amex.png", "discover.png", the typed-card form's "icon_cc_visa.png", "icon_cc_master.png",
// "icon_cc_amex.png", "icon_cc_discover.png" and "icon_cc_list.png" for a card of no known
// brand), registered at start-up and drawn in code the first time a screen asks for a name
// that no resource folder provides. Main thread.

namespace orvo {

void registerCardBrandImages();

}  // namespace orvo
