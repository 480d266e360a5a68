// The record that seal_image fills after linking (installer/image_check.h).
// Only Installer.exe links it: the tool refuses a file with a second copy of
// its marker. It stands apart from its reader, so that the compiler cannot
// take the zeros it is linked with for the values the tool writes.
#include "installer/image_check.h"

extern "C" const ImageSeal InstallerSeal = {
    {ImageSealMarker0, ImageSealMarker1, ImageSealMarker2, ImageSealMarker3}, 0, 0, 0};
