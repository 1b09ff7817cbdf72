// The content type the tests store their files under: the host's own for a
// DICOM instance.

#pragma once

#include <TolvaneCPlugin.h>

namespace TolvaneTestSupport
{
  const TolvanePluginContentType DICOM = 1;
}
