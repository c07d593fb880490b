// Texture images: after a scene is written, each SGI RGB image that its Texture2 nodes name is
// made from the map's own image file, so that the scene renders textured where it lies.
#ifndef IV_TEXTURE_IMAGES_H
#define IV_TEXTURE_IMAGES_H

namespace iv {

// From this call on, every Texture2 node the writer writes notes the image it names, in the
// order of the scene; collecting_texture_images tells whether they do.
void collect_texture_images();
bool collecting_texture_images();

// Notes the image of one Texture2 node: name as the node writes it (before quotes are
// escaped), map_file the map's file name as read. Does nothing unless collecting.
void note_texture_image(const char *name, const char *map_file);

// Writes each noted image once, relative to the folder of scene_path (the working folder when
// it is null), from the map's image file looked for beside the library that defined the map's
// material (else beside mtl_path), then beside obj_path, then as given. An image that cannot be made gets a warning wherever the run's failures are
// reported (pdms_failure_reported); at store level 1 each image written or kept is listed.
// Returns the number of images that got a warning; the noted images are then forgotten, and
// noting stops until the next collect_texture_images.
int wt_texture_images(const char *scene_path, const char *obj_path, const char *mtl_path);

}  // namespace iv

#endif
