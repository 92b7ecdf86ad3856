/* Command and control ids, shared by the resource script and the C++ code. */
#pragma once

/* Menu "MenuPrincipal": commands of the main window. */
#define CM_DEMARRAGE 100 /* "&Demarrage": transfer dialog, then the run */
#define CM_QUITTER 101   /* "&Quitter" */
#define CM_APROPOS 140   /* "&A propos de ..." */

/* Dialog "DefTransfert". OK (1), Cancel (2) and Help (9) are the system ids. */
#define IDC_AIDE 9
#define IDC_SOURCE 100            /* source CLIENTS.DAT path */
#define IDC_CIBLE 101             /* target PATIENTS.DBF / PATIENTS.TXT path */
#define IDC_FORMAT 106            /* group box of the two formats */
#define IDC_FORMAT_DBF 107        /* "DBF (Kalvor Windows)" */
#define IDC_FORMAT_VEXA 108       /* "VEXA (Kalvor Gestion)" */
#define IDC_PARCOURIR_DEPART 109  /* "..." beside the source */
#define IDC_PARCOURIR_ARRIVEE 110 /* "..." beside the target */
