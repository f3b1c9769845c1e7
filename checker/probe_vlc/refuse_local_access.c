/* A libvlc access module that takes the schemes through which libavformat
 * would open anything at all ("avio://file:/home/...") and refuses them, so
 * that no other module is tried. The probe's plugin folder holds it beside
 * the network access modules; rtmp:// still reaches libavformat through its
 * own module. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#define MODULE_STRING "tivora_refuse"

#include <vlc_common.h>
#include <vlc_plugin.h>

static int refuseOpen(vlc_object_t *object)
{
    msg_Err(object, "refused: not a network address");
    /* Ends the search: a plain error would let the next module try. */
    return VLC_ETIMEOUT;
}

vlc_module_begin()
    set_shortname("refuse")
    set_description("Refuses addresses a probe must not open")
    set_capability("access", 100000)
    add_shortcut("avio")
    set_callbacks(refuseOpen, NULL)
vlc_module_end()
