#include "ServicesPanelViewController.h"

#include "ServicesOutlineViewController.h"

void ServicesPanelViewController::addFolder() {}

void ServicesPanelViewController::editFolder() {}

void ServicesPanelViewController::addSmartFolder() {}

void ServicesPanelViewController::editSmartFolder() {}
