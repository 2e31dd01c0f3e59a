/*
 * Binds four card screen classes to their interface-file names in the shared registry, so that a
 * screen can be created by name.
 */
#include "app/payments/PaymentScreens.h"

#include "app/payments/CardBrandImages.h"
#include "app/payments/CcListTableViewController.h"
#include "app/payments/CcManualAndCameraTableViewController.h"
#include "app/payments/CcSignatureViewController.h"
#include "app/payments/CcViewController.h"
#include "app/payments/PaymentNames.h"

namespace orvo {

void registerPaymentScreens() {
  // The brand images are registered in this same call, before the screens.
  registerCardBrandImages();
  auto& r = ui::ViewControllerRegistry::shared();
  r.add<CcViewController>(kCcViewController);
  r.add<CcSignatureViewController>(kCcSignatureViewController);
  r.add<CcListTableViewController>(kCcListTableViewController);
  r.add<CcManualAndCameraTableViewController>(kCcManualAndCameraTableViewController);
}

}  // namespace orvo
