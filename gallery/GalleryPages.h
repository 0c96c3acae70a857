// The gallery's page handlers: "/gallery.ebd" (public, read only) and
// "/admin/gallery.ebd" (behind Basic authentication), with the administration
// page builders. Each writes its whole response on the request's socket.
#pragma once

class CHttpRequest;
class CHttpResource;

// Modes id (a picture or thumbnail as JPEG), idg (frame page), index (plain
// text list) and indexg (thumbnail page).
bool GalleryHandler(CHttpResource* resource, CHttpRequest* request);

// Adds, changes and removes pictures and groups, and sends the
// administration pages.
bool AdminGalleryHandler(CHttpResource* resource, CHttpRequest* request);
// The picture list ("admin/galedit.htm").
bool SendGalleryEditPage(CHttpRequest* request);
// The group list ("admin/galgrp.htm").
bool SendGalleryGroupsPage(CHttpRequest* request);
// The change form of a picture, or the add form for a null ID ("admin/galchange.htm").
bool SendGalleryChangePage(CHttpRequest* request, const char* pictureId);
